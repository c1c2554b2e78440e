#pragma once
// Where a character of SQL text stands: inside a quoted literal ('...') or quoted identifier
// ("..."), inside a block or line comment, or in plain text, the only place where escape clauses,
// their parentheses and "?" parameter markers mean anything.

#include <cstdint>

class SqlTextState {
 public:
  // True when the next character is read in plain text.
  bool InPlainText() const { return mode_ == Mode::kPlain; }

  // Reads the next character; true when it is a "?" marker in plain text. A doubled quote
  // ('it''s') closes and at once reopens its literal. "/*" and "--" open comments only when both
  // characters stand in plain text, so the "/" that closes a block comment never opens another.
  bool Read(char c) {
    switch (mode_) {
      case Mode::kLiteral:
        return Leave(c == '\'');
      case Mode::kIdentifier:
        return Leave(c == '"');
      case Mode::kLineComment:
        return Leave(c == '\n');
      case Mode::kBlockComment:
        if (previous_ == '*' && c == '/') return Leave(true);
        previous_ = c;
        return false;
      case Mode::kPlain:
        break;
    }
    const char before = previous_;
    previous_ = c;
    switch (c) {
      case '\'':
        mode_ = Mode::kLiteral;
        break;
      case '"':
        mode_ = Mode::kIdentifier;
        break;
      case '*':
        if (before == '/') {
          mode_ = Mode::kBlockComment;
          previous_ = ' ';  // the "*" that opens a comment does not also close it ("/*/")
        }
        break;
      case '-':
        if (before == '-') mode_ = Mode::kLineComment;
        break;
      case '?':
        return true;
      default:
        break;
    }
    return false;
  }

  // True when `next`, read now, would open a comment ("--" or "/*").
  bool WouldOpenComment(char next) const {
    return mode_ == Mode::kPlain && ((previous_ == '-' && next == '-') ||
                                     (previous_ == '/' && next == '*'));
  }

  // After an escape clause translated in place: its last character is not text of this scan.
  void ForgetPrevious() { previous_ = ' '; }

 private:
  enum class Mode : uint8_t { kPlain, kLiteral, kIdentifier, kBlockComment, kLineComment };

  bool Leave(bool closes) {
    if (closes) mode_ = Mode::kPlain;
    previous_ = ' ';
    return false;
  }

  Mode mode_ = Mode::kPlain;
  char previous_ = ' ';
};
