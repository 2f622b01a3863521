#pragma once

#include "elements/SearchField.h"

#include <QString>

namespace pelmora::test {

// The browser's search field, filled by the test: `text` typed, `submitted` sent with Return.
class TestSearchField final : public SearchField {
 public:
  bool empty() const override { return text.isEmpty() && submitted.isEmpty(); }
  QString query() const override { return submitted; }
  QString filter() const override { return text; }

  QString text;
  QString submitted;
};

}  // namespace pelmora::test
