/*
 * Turns the text of a file search into a predicate that can be run on one item after another. The
 * text is first cut into tokens, then a recursive descent parser reads them from the loosest
 * binding to the tightest: "or", "and", "not", then brackets or a single term. Each level returns
 * a closure built from the closures below it, so nothing is parsed again when items are matched.
 * Any error, in the tokens or the grammar, comes back as an empty optional up to the caller, with
 * no partial result.
 */
#include "FakeDriveQuery.h"

#include <QTimeZone>

#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace pelmora::test {

namespace {

struct Token {
  enum Kind { Word, String, Operator, Open, Close, End } kind = End;
  // For a String this is the content with quotes and escapes already removed, so a quoted 'and'
  // differs from the keyword only by its kind.
  QString text;
};

// On failure the vector may already hold some tokens, so its content counts only when this returns
// true.
bool tokenize(const QString& q, std::vector<Token>* tokens) {
  qsizetype i = 0;
  while (i < q.size()) {
    const QChar c = q.at(i);
    if (c.isSpace()) {
      ++i;
    } else if (c == u'(' || c == u')') {
      tokens->push_back({c == u'(' ? Token::Open : Token::Close, QString(c)});
      ++i;
    } else if (c == u'\'') {
      QString text;
      ++i;
      bool closed = false;
      while (i < q.size()) {
        const QChar d = q.at(i);
        if (d == u'\\') {
          // A backslash makes the next character literal, whichever it is: 'it\'s' gives it's. As
          // the last character of the query it has nothing to escape, and the query is refused.
          if (i + 1 >= q.size()) return false;
          text += q.at(i + 1);
          i += 2;
        } else if (d == u'\'') {
          closed = true;
          ++i;
          break;
        } else {
          text += d;
          ++i;
        }
      }
      if (!closed) return false;
      tokens->push_back({Token::String, text});
    } else if (c == u'=' || c == u'!' || c == u'<' || c == u'>') {
      QString op(c);
      // The longer operator is tried first, so "<=" is one token and not "<" followed by "=". A
      // "!" must have its "=".
      if (i + 1 < q.size() && q.at(i + 1) == u'=') op += u'=';
      if (op == u"!"_s) return false;
      tokens->push_back({Token::Operator, op});
      i += op.size();
    } else if (c.isLetterOrNumber() || c == u'_' || c == u'-' || c == u'.' || c == u':') {
      const qsizetype start = i;
      while (i < q.size() && (q.at(i).isLetterOrNumber() || q.at(i) == u'_' || q.at(i) == u'-' || q.at(i) == u'.' ||
                              q.at(i) == u':')) {
        ++i;
      }
      tokens->push_back({Token::Word, q.mid(start, i - start)});
    } else {
      return false;
    }
  }
  // The closing End token lets the parser peek after the last real token without checking bounds.
  tokens->push_back({Token::End, {}});
  return true;
}

// The name operator `contains` matches at the start of the name or of a word in it, ignoring case.
bool namePrefixMatch(const QString& name, const QString& needle) {
  if (needle.isEmpty()) return true;
  qsizetype from = 0;
  while (true) {
    const qsizetype at = name.indexOf(needle, from, Qt::CaseInsensitive);
    if (at < 0) return false;
    // Any character that is not a letter or digit starts a new word, so "rep" matches "my_report".
    // In "HelloWorld", "world" is found at 5 after an "o"; the search resumes at 6, finds nothing
    // more and the answer is false.
    if (at == 0 || !name.at(at - 1).isLetterOrNumber()) return true;
    from = at + 1;
  }
}

template <typename T>
bool compare(const T& left, const QString& op, const T& right) {
  if (op == u"="_s) return left == right;
  if (op == u"!="_s) return left != right;
  if (op == u"<"_s) return left < right;
  if (op == u"<="_s) return left <= right;
  if (op == u">"_s) return left > right;
  if (op == u">="_s) return left >= right;
  return false;
}

// Reads the tokens once from left to right, with no backtracking. End is consumed only on paths
// that then fail, and callers test for failure before they peek again; a new rule must keep to
// this or it would read past the vector.
class Parser {
 public:
  Parser(std::vector<Token> tokens, QString rootId) : tokens_(std::move(tokens)), rootId_(std::move(rootId)) {}

  std::optional<FakeDriveQuery::Predicate> parseAll() {
    auto expression = parseOr();
    // Leftover tokens are an error: "trashed starred" parses its first flag and is then refused.
    // An empty query fails too, since a term is required.
    if (!expression || peek().kind != Token::End) return std::nullopt;
    return expression;
  }
  // Set while parsing, not while matching, so it is true even when the term sits under "not" or in
  // a branch that no item reaches. Read it after parseAll().
  bool fullText = false;

 private:
  using P = FakeDriveQuery::Predicate;

  const Token& peek() const { return tokens_[position_]; }
  Token take() { return tokens_[position_++]; }
  // Moves on only when the word matches, so a caller can try one keyword and then another.
  // Keywords ignore case, while field names are compared exactly.
  bool takeWord(QStringView word) {
    if (peek().kind == Token::Word && peek().text.compare(word, Qt::CaseInsensitive) == 0) {
      ++position_;
      return true;
    }
    return false;
  }

  std::optional<P> parseOr() {
    auto left = parseAnd();
    while (left && takeWord(u"or")) {
      auto right = parseAnd();
      if (!right) return std::nullopt;
      // Both sides are captured as copies, so the new closure holds the old left side and not
      // itself. "a or b or c" becomes (a or b) or c.
      left = [l = *left, r = *right](const FakeDriveQueryItem& item) { return l(item) || r(item); };
    }
    return left;
  }

  std::optional<P> parseAnd() {
    auto left = parseUnary();
    while (left && takeWord(u"and")) {
      auto right = parseUnary();
      if (!right) return std::nullopt;
      left = [l = *left, r = *right](const FakeDriveQueryItem& item) { return l(item) && r(item); };
    }
    return left;
  }

  std::optional<P> parseUnary() {
    if (takeWord(u"not")) {
      // Recursing here and not into parseOr() makes "not" bind tightest: "not trashed and starred"
      // means (not trashed) and starred.
      auto inner = parseUnary();
      if (!inner) return std::nullopt;
      return [i = *inner](const FakeDriveQueryItem& item) { return !i(item); };
    }
    if (peek().kind == Token::Open) {
      take();
      auto inner = parseOr();
      // The order matters: if the inner expression failed, End may already be consumed, and take()
      // must not run.
      if (!inner || take().kind != Token::Close) return std::nullopt;
      return inner;
    }
    return parseTerm();
  }

  std::optional<P> parseBool(const QString& field, std::function<bool(const FakeDriveQueryItem&)> get) {
    // A bare flag reads as "= true".
    if (peek().kind != Token::Operator) return [get](const FakeDriveQueryItem& item) { return get(item); };
    const QString op = take().text;
    const Token value = take();
    if ((op != u"="_s && op != u"!="_s) || value.kind != Token::Word) return std::nullopt;
    bool wanted;
    if (value.text == u"true"_s) {
      wanted = true;
    } else if (value.text == u"false"_s) {
      wanted = false;
    } else {
      return std::nullopt;
    }
    Q_UNUSED(field);
    const bool equal = op == u"="_s;
    // For "trashed != false", wanted and equal are both false; a trashed item gives (true ==
    // false) == false, which is true.
    return [get, wanted, equal](const FakeDriveQueryItem& item) { return (get(item) == wanted) == equal; };
  }

  std::optional<P> parseTerm() {
    const Token first = take();
    if (first.kind == Token::String) {
      // 'value' in parents
      if (!takeWord(u"in")) return std::nullopt;
      const Token collection = take();
      if (collection.kind != Token::Word) return std::nullopt;
      const QString id = first.text == u"root"_s ? rootId_ : first.text;
      if (collection.text == u"parents"_s) {
        return [id](const FakeDriveQueryItem& item) { return item.parents.contains(id); };
      }
      if (collection.text == u"owners"_s || collection.text == u"writers"_s || collection.text == u"readers"_s) {
        // Ownership is reduced to one flag: 'me' matches items not shared with the user, and any
        // other name matches nothing.
        return [me = first.text == u"me"_s](const FakeDriveQueryItem& item) { return me && !item.sharedWithMe; };
      }
      return std::nullopt;
    }
    if (first.kind != Token::Word) return std::nullopt;
    const QString field = first.text;
    if (field == u"trashed"_s) return parseBool(field, [](const FakeDriveQueryItem& i) { return i.trashed; });
    if (field == u"starred"_s) return parseBool(field, [](const FakeDriveQueryItem& i) { return i.starred; });
    if (field == u"sharedWithMe"_s) return parseBool(field, [](const FakeDriveQueryItem& i) { return i.sharedWithMe; });
    if (field == u"name"_s || field == u"fullText"_s || field == u"mimeType"_s) {
      // "contains" is a word and not an Operator token, so it has to be tried before the operator
      // check.
      const bool contains = takeWord(u"contains");
      QString op = u"contains"_s;
      if (!contains) {
        if (peek().kind != Token::Operator) return std::nullopt;
        op = take().text;
        if (op != u"="_s && op != u"!="_s) return std::nullopt;
      }
      const Token value = take();
      if (value.kind != Token::String) return std::nullopt;
      const QString needle = value.text;
      if (field == u"fullText"_s) {
        if (!contains) return std::nullopt;
        fullText = true;
        return [needle](const FakeDriveQueryItem& item) {
          return item.name.contains(needle, Qt::CaseInsensitive) ||
                 QString::fromUtf8(item.content).contains(needle, Qt::CaseInsensitive);
        };
      }
      if (field == u"name"_s) {
        if (contains) return [needle](const FakeDriveQueryItem& item) { return namePrefixMatch(item.name, needle); };
        return [needle, op](const FakeDriveQueryItem& item) { return compare(item.name, op, needle); };
      }
      // Unlike the name search, this matches anywhere in the type and respects case.
      if (contains) return [needle](const FakeDriveQueryItem& item) { return item.mimeType.contains(needle); };
      return [needle, op](const FakeDriveQueryItem& item) { return compare(item.mimeType, op, needle); };
    }
    if (field == u"modifiedTime"_s || field == u"createdTime"_s) {
      if (peek().kind != Token::Operator) return std::nullopt;
      const QString op = take().text;
      const Token value = take();
      if (value.kind != Token::String) return std::nullopt;
      QDateTime when = QDateTime::fromString(value.text, Qt::ISODateWithMs);
      if (!when.isValid()) return std::nullopt;
      // A time written without an offset is parsed as local time. Changing the spec keeps the
      // clock reading, so 10:00 becomes 10:00 UTC whatever zone the machine is in.
      if (!value.text.endsWith(u'Z') && !value.text.contains(u'+')) when.setTimeSpec(Qt::UTC);
      const bool modified = field == u"modifiedTime"_s;
      return [when, op, modified](const FakeDriveQueryItem& item) {
        return compare(modified ? item.modifiedTime : item.createdTime, op, when);
      };
    }
    return std::nullopt;
  }

  std::vector<Token> tokens_;
  QString rootId_;
  size_t position_ = 0;
};

}  // namespace

std::optional<FakeDriveQuery> FakeDriveQuery::parse(const QString& q, const QString& rootId) {
  std::vector<Token> tokens;
  if (!tokenize(q, &tokens)) return std::nullopt;
  Parser parser(std::move(tokens), rootId);
  auto predicate = parser.parseAll();
  if (!predicate) return std::nullopt;
  FakeDriveQuery query;
  // The predicate owns copies of all it needs, including the resolved root id, so it stays valid
  // after the parser is gone.
  query.predicate_ = *predicate;
  query.fullText_ = parser.fullText;
  return query;
}

}  // namespace pelmora::test
