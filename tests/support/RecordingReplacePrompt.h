#pragma once

#include "elements/ReplacePrompt.h"

namespace pelmora::test {

// A name-conflict prompt double: keeps the conflicts and lets the test answer them.
class RecordingReplacePrompt final : public ReplacePrompt {
 public:
  void present(const QList<QUrl>& urls, bool isMove, Handler handler) override {
    presented.append(urls);
    moves.append(isMove);
    handlers.append(std::move(handler));
  }
  // Answers the prompt made last.
  void answer(ReplaceResponse response, const QList<QUrl>& urls) { handlers.last()(response, urls); }

  QList<QList<QUrl>> presented;
  QList<bool> moves;
  QList<Handler> handlers;
};

}  // namespace pelmora::test
