#pragma once

#include <QList>
#include <QUrl>

#include <functional>

namespace pelmora {

// The answer of a name-conflict prompt.
enum class ReplaceResponse : int { keepBoth = 0, stop = 1, replace = 2 };

// Asks, one conflicting item at a time, whether to keep both, stop or replace. On the main thread.
class ReplacePrompt {
 public:
  // Called once per answer with the URLs it covers: one URL, every pending URL when applied to all,
  // or none for stop.
  using Handler = std::function<void(ReplaceResponse, const QList<QUrl>&)>;

  virtual ~ReplacePrompt() = default;

  // `urls` is not empty; `isMove` tells a move from a copy, which the question names.
  virtual void present(const QList<QUrl>& urls, bool isMove, Handler handler) = 0;
};

}  // namespace pelmora
