/*
 * Saves component trees as indented text and loads them again. The writer goes through the
 * property table of each object and leaves out values equal to the default or, if one is given, to
 * an ancestor's value; sub-objects, collections and child components recurse. The reader cuts the
 * text into tokens, looks one token ahead and uses the same property tables in the other
 * direction. References between components are collected as fixups and resolved after the whole
 * text is read; then Loaded runs on the components. When reading fails, Rollback deletes the
 * components created so far and the exception goes on to the caller.
 */
#include "platform/data/PropertyStreams.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "platform/CodePages.h"
#include "platform/RtlFormat.h"
#include "platform/ScopeExit.h"

namespace data {

namespace {

// One counter, raised by Enter, serves child components, collections and variant arrays together
// and so bounds the reader's recursion. ReadProperty applies the same limit to the parts of a
// dotted name.
constexpr int kMaxDepth = 64;
// 64 * 1048576 = 67108864 bytes, which also fits the int32_t lengths passed to the stream calls.
constexpr size_t kMaxText = 64u << 20;

bool SameStreamIdent(std::string_view a, std::string_view b) {
  // Folds only ASCII letters, whatever the locale; bytes above 127 must match exactly.
  auto up = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return up(x) == up(y); });
}

// The underscore counts as a letter but the dot does not, so a property path arrives as separate
// tokens.
bool IsAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The text of a value, quoted runs for printable ASCII and codes for the rest.
template <class Char>
std::string QuoteText(std::basic_string_view<Char> value) {
  // The characters a, line feed and 5 give 'a'#10'5'. Digits are printable and therefore quoted,
  // so a character code is never followed directly by a digit that belongs to the text.
  std::string out;
  bool quoted = false;
  for (Char ch : value) {
    // Through the unsigned type, a char holding byte 0xE4 becomes 228 and not a huge sign-extended
    // number.
    auto code = static_cast<uint32_t>(static_cast<std::make_unsigned_t<Char>>(ch));
    if (code >= 32 && code < 127) {
      if (!quoted) out += '\'';
      quoted = true;
      out += static_cast<char>(code);
      if (code == '\'') out += '\'';
    } else {
      if (quoted) out += '\'';
      quoted = false;
      out += '#';
      out += std::to_string(code);
    }
  }
  if (quoted) out += '\'';
  // An empty value still needs a token after the equals sign.
  if (out.empty()) out = "''";
  return out;
}

std::string FloatText(double value) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  char buf[64];
  // Without a precision, to_chars gives the shortest text that reads back as the same double. 3
  // comes out as "3" and gets ".0", so that the lexer classes it as Float; 1e+30 already carries
  // its mark.
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  std::string s(buf, res.ptr);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

const char* VariantElementError = "Cannot write a variant of type %d";

const TComponent* FindInTree(const TComponent& root, std::string_view name) {
  // Looks at a component before its children, so if a name occurs in several branches, the first
  // in this order is the target of a reference.
  if (SameStreamIdent(root.Name(), name)) return &root;
  for (int i = 0; i < root.ComponentCount(); ++i)
    if (const TComponent* c = FindInTree(*root.Components(i), name)) return c;
  return nullptr;
}

bool SameVariant(const rtl::Variant& a, const rtl::Variant& b) {
  if (a.VType != b.VType) return false;
  switch (a.VType) {
    case rtl::varEmpty:
    case rtl::varNull:
      return true;
    case rtl::varOleStr:
    case rtl::varStrArg:
      return a.VOleStr == b.VOleStr;
    case rtl::varString:
      return a.VString == b.VString;
    case rtl::varSingle:
    case rtl::varDouble:
    case rtl::varDate:
      // Two NaN values count as equal here, though == says otherwise; else an unchanged NaN would
      // be written as a difference.
      return a.VDouble == b.VDouble || (std::isnan(a.VDouble) && std::isnan(b.VDouble));
    case rtl::varCurrency:
    case rtl::varInt64:
    case rtl::varLongWord:
      return a.VInt64 == b.VInt64;
    case rtl::varArray | rtl::varVariant:
      return a.VArray.size() == b.VArray.size() && std::equal(a.VArray.begin(), a.VArray.end(), b.VArray.begin(), SameVariant);
    default:
      return a.VInteger == b.VInteger;
  }
}

std::string CollectionText(const TCollection& c) {
  // A fresh writer starts without indent or prefix, so the texts of two collections can be
  // compared whatever depth they sit at.
  TWriter w;
  w.WriteCollection(c);
  return w.Text();
}

}  // namespace

// --- TWriter

void TWriter::NewLine() {
  // Adds no second line break when the text already ends with one. Each level indents by two
  // spaces, so level 3 gives six.
  if (!out_.empty() && out_.back() != '\n') out_ += '\n';
  out_.append(static_cast<size_t>(indent_) * 2, ' ');
}

void TWriter::Separate() {
  if (!out_.empty()) {
    // No blank follows an opening bracket or an existing blank, so a list reads ('a' 'b') and the
    // first value after "= " gets no second space.
    char last = out_.back();
    if (last != ' ' && last != '\n' && last != '(' && last != '[' && last != '<') out_ += ' ';
  }
}

void TWriter::BeginProperty(const std::string& name) {
  NewLine();
  out_ += name;
  out_ += " = ";
}

void TWriter::WriteInteger(int64_t value) {
  Separate();
  out_ += std::to_string(value);
}

void TWriter::WriteFloat(double value) {
  Separate();
  out_ += FloatText(value);
}

void TWriter::WriteBoolean(bool value) { WriteIdent(value ? "True" : "False"); }

void TWriter::WriteString(std::string_view value) {
  Separate();
  out_ += QuoteText(value);
}

void TWriter::WriteWideString(std::u16string_view value) {
  Separate();
  out_ += QuoteText(value);
}

void TWriter::WriteIdent(std::string_view value) {
  Separate();
  out_ += value;
}

void TWriter::WriteListBegin() {
  Separate();
  out_ += '(';
}

void TWriter::WriteListEnd() { out_ += ')'; }

void TWriter::WriteVariant(const rtl::Variant& value) {
  switch (value.VType) {
    case rtl::varEmpty:
      WriteIdent("Unassigned");
      return;
    case rtl::varNull:
      WriteIdent("Null");
      return;
    default:
      break;
  }
  // Both kinds keep their text in VOleStr, and ReadVariant accepts varOleStr alone.
  uint16_t type = value.VType == rtl::varStrArg ? static_cast<uint16_t>(rtl::varOleStr) : value.VType;
  // An integer variant 5 becomes "Variant(3, 5)", 3 being varInteger; the blank comes from
  // Separate in the value's own write call.
  WriteIdent("Variant(");
  out_ += std::to_string(type);
  out_ += ',';
  switch (type) {
    case rtl::varSmallint:
    case rtl::varInteger:
    case rtl::varShortInt:
    case rtl::varByte:
    case rtl::varWord:
      WriteInteger(value.VInteger);
      break;
    case rtl::varBoolean:
      WriteBoolean(value.VInteger != 0);
      break;
    case rtl::varCurrency:
    case rtl::varLongWord:
    case rtl::varInt64:
      // Currency goes out as the integer it is stored as, so no rounding through a double can
      // happen.
      WriteInteger(value.VInt64);
      break;
    case rtl::varSingle:
    case rtl::varDouble:
    case rtl::varDate:
      WriteFloat(value.VDouble);
      break;
    case rtl::varOleStr:
      WriteWideString(value.VOleStr);
      break;
    case rtl::varString:
      WriteString(value.VString);
      break;
    case rtl::varArray | rtl::varVariant:
      WriteListBegin();
      for (const rtl::Variant& e : value.VArray) WriteVariant(e);
      WriteListEnd();
      break;
    default:
      throw rtl::EWriteError(rtl::Format(VariantElementError, {static_cast<int64_t>(type)}));
  }
  out_ += ')';
}

void TWriter::WriteCollection(const TCollection& collection) {
  Separate();
  out_ += '<';
  ++indent_;
  std::string savedPrefix = prefix_;
  const TPersistent* savedAncestor = ancestor_;
  for (int i = 0; i < collection.Count(); ++i) {
    NewLine();
    out_ += "item";
    ++indent_;
    // No ancestor is passed: ReadCollection clears the list and builds the items anew, so each
    // must be complete apart from its defaults. The empty prefix starts the property names afresh,
    // even inside a dotted property.
    WriteProperties(*collection.Items(i), nullptr, std::string());
    --indent_;
    NewLine();
    out_ += "end";
  }
  prefix_ = savedPrefix;
  ancestor_ = savedAncestor;
  --indent_;
  out_ += '>';
}

// Called from within an object's DefineProperties. The read callback is ignored here, as TReader
// ignores the write one, so one DefineProperties serves both directions. WriteProperties has set
// prefix_ for the object being written.
void TWriter::DefineProperty(const std::string& name, const std::function<void(TReader&)>&,
                             const std::function<void(TWriter&)>& writeData, bool hasData) {
  if (!hasData || !writeData) return;
  BeginProperty(prefix_ + name);
  writeData(*this);
}

void TWriter::WriteRootComponent(TComponent& root, const TComponent* ancestor) {
  {
    root.SetStreamState(csWriting, true);
    const rtl::TScopeExit written([&root] { root.SetStreamState(csWriting, false); });
    WriteComponent(root, ancestor);
  }
  out_ += '\n';
}

void TWriter::WriteComponent(TComponent& component, const TComponent* ancestor) {
  // An object of another class is no base for comparison, so the component is then written against
  // its defaults.
  if (ancestor && &ancestor->ClassType() != &component.ClassType()) ancestor = nullptr;
  NewLine();
  out_ += "object ";
  out_ += component.Name();
  out_ += ": ";
  out_ += component.ClassName();
  ++indent_;
  WriteProperties(component, ancestor, std::string());
  for (int i = 0; i < component.ComponentCount(); ++i) {
    TComponent* child = component.Components(i);
    if (!component.WritesChild(*child)) continue;
    // A child without a namesake in the ancestor is new and is written against its defaults. One
    // with a namesake still gets its object block, but with the differences only.
    const TComponent* childAncestor = ancestor ? ancestor->FindComponent(child->Name()) : nullptr;
    WriteComponent(*child, childAncestor);
  }
  --indent_;
  NewLine();
  out_ += "end";
}

void TWriter::WriteProperties(TPersistent& instance, const TPersistent* ancestor, const std::string& prefix) {
  for (const TPropInfo* prop : instance.ClassType().AllProps())
    if (prop->IsStored(instance)) WriteProperty(instance, *prop, ancestor, prefix + prop->Name);
  // DefineProperty takes its prefix and ancestor from these members, as DefineProperties has no
  // parameters for them. The old values come back afterwards because objects nest.
  std::string savedPrefix = prefix_;
  const TPersistent* savedAncestor = ancestor_;
  prefix_ = prefix;
  ancestor_ = ancestor;
  instance.DefineProperties(*this);
  prefix_ = savedPrefix;
  ancestor_ = savedAncestor;
}

void TWriter::WriteProperty(TPersistent& instance, const TPropInfo& prop, const TPersistent* ancestor, const std::string& name) {
  switch (prop.Kind) {
    case TPropKind::Integer:
    case TPropKind::Int64:
    case TPropKind::Bool:
    case TPropKind::Enum:
    case TPropKind::Set: {
      int64_t v = prop.GetOrd(instance);
      // With an ancestor only its value counts. If the ancestor has 5, the default is 0 and the
      // instance has 0, the line is written, since leaving it out would mean 5. The kinds below
      // follow the same rule.
      if (ancestor ? v == prop.GetOrd(*ancestor) : (prop.HasDefault && v == prop.Default)) return;
      BeginProperty(name);
      if (prop.Kind == TPropKind::Bool) {
        WriteBoolean(v != 0);
      } else if (prop.Kind == TPropKind::Enum && v >= 0 && static_cast<size_t>(v) < prop.Names.size()) {
        WriteIdent(prop.Names[static_cast<size_t>(v)]);
      } else if (prop.Kind == TPropKind::Set) {
        out_ += '[';
        bool first = true;
        // Bit i stands for Names[i], so a value of 5 names the first and the third; the limit of
        // 64 is the width of the value.
        for (size_t i = 0; i < prop.Names.size() && i < 64; ++i) {
          if (((static_cast<uint64_t>(v) >> i) & 1u) == 0) continue;
          if (!first) out_ += ", ";
          first = false;
          out_ += prop.Names[i];
        }
        out_ += ']';
      } else {
        WriteInteger(v);
      }
      return;
    }
    case TPropKind::Float: {
      double v = prop.GetFloat(instance);
      if (ancestor ? v == prop.GetFloat(*ancestor) : v == prop.DefaultFloat) return;
      BeginProperty(name);
      WriteFloat(v);
      return;
    }
    case TPropKind::String: {
      std::string v = prop.GetStr(instance);
      if (ancestor ? v == prop.GetStr(*ancestor) : v == prop.DefaultText) return;
      BeginProperty(name);
      WriteString(v);
      return;
    }
    case TPropKind::WideString: {
      std::u16string v = prop.GetWide(instance);
      if (ancestor ? v == prop.GetWide(*ancestor) : v == rtl::AnsiToWide(prop.DefaultText)) return;
      BeginProperty(name);
      WriteWideString(v);
      return;
    }
    case TPropKind::Variant: {
      rtl::Variant v = prop.GetVar(instance);
      if (ancestor ? SameVariant(v, prop.GetVar(*ancestor)) : v.VType == rtl::varEmpty) return;
      BeginProperty(name);
      WriteVariant(v);
      return;
    }
    case TPropKind::Strings: {
      std::vector<std::string> v = prop.GetLines(instance);
      if (ancestor ? v == prop.GetLines(*ancestor) : v.empty()) return;
      BeginProperty(name);
      WriteListBegin();
      for (const std::string& line : v) WriteString(line);
      WriteListEnd();
      return;
    }
    case TPropKind::Collection: {
      const auto* c = dynamic_cast<const TCollection*>(prop.GetObject(instance));
      if (!c) return;
      if (ancestor) {
        const auto* a = dynamic_cast<const TCollection*>(prop.GetObject(const_cast<TPersistent&>(*ancestor)));
        if (a && CollectionText(*a) == CollectionText(*c)) return;
      } else if (c->Count() == 0) {
        // Against an ancestor whose list has items, an empty one is written as "<>", which makes
        // the reader clear the list.
        return;
      }
      BeginProperty(name);
      WriteCollection(*c);
      return;
    }
    case TPropKind::Persistent: {
      TPersistent* sub = prop.GetObject(instance);
      if (!sub) return;
      const TPersistent* subAncestor = ancestor ? prop.GetObject(const_cast<TPersistent&>(*ancestor)) : nullptr;
      // Writes no line for the object itself: its properties appear under dotted names, which
      // ReadProperty follows back.
      WriteProperties(*sub, subAncestor, name + ".");
      return;
    }
    case TPropKind::Component: {
      const TComponent* v = prop.GetComponent(instance);
      const TComponent* a = ancestor ? prop.GetComponent(*ancestor) : nullptr;
      if (v && v->Name().empty()) return;  // a component without a name cannot be referred to
      // Names are compared, not pointers, because the ancestor tree has its own components. Equal
      // names or two nulls are skipped; a null where the ancestor has a reference is written as
      // nil.
      if (ancestor ? (v ? (a && SameStreamIdent(a->Name(), v->Name())) : !a) : !v) return;
      BeginProperty(name);
      WriteIdent(v ? std::string_view(v->Name()) : std::string_view("nil"));
      return;
    }
  }
}

// --- TReader

TReader::TReader(std::string_view text) : text_(text) {}

// Does not return: the checks below rely on the exception to stop before a bad value is used.
void TReader::Error(std::string_view message) const {
  int line = hasPeeked_ ? peeked_.line : line_;
  throw EPropertyStreamError(rtl::Format("Line %d: %s", {static_cast<int64_t>(line), message}));
}

void TReader::Enter() {
  if (++depth_ > kMaxDepth) Error("Values nested too deeply");
}

TReader::Token TReader::Lex() {
  while (pos_ < text_.size()) {
    char c = text_[pos_];
    if (c == '\n') {
      ++line_;
    } else if (c != ' ' && c != '\t' && c != '\r') {
      break;
    }
    ++pos_;
  }
  Token t;
  t.line = line_;
  if (pos_ >= text_.size()) return t;
  char c = text_[pos_];
  auto ident = [&] {
    size_t start = pos_;
    while (pos_ < text_.size() && (IsAlpha(text_[pos_]) || IsDigit(text_[pos_]))) ++pos_;
    return std::string(text_.substr(start, pos_ - start));
  };
  if (IsAlpha(c)) {
    t.text = ident();
    // Both words are numbers in any letter case, so what FloatText writes for them comes back as a
    // Float token.
    if (SameStreamIdent(t.text, "NAN") || SameStreamIdent(t.text, "INF")) {
      t.kind = Token::Float;
      t.number = SameStreamIdent(t.text, "NAN") ? std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::infinity();
    } else {
      t.kind = Token::Ident;
    }
    return t;
  }
  if (c == '-' && pos_ + 1 < text_.size() && IsAlpha(text_[pos_ + 1])) {
    ++pos_;
    if (!SameStreamIdent(ident(), "INF")) Error("Invalid number");
    t.kind = Token::Float;
    t.number = -std::numeric_limits<double>::infinity();
    return t;
  }
  if (IsDigit(c) || ((c == '-' || c == '+') && pos_ + 1 < text_.size() && IsDigit(text_[pos_ + 1]))) {
    size_t start = pos_;
    ++pos_;
    bool isFloat = false;
    // Collects generously and leaves the judgement to from_chars: 1.2.3 is taken as one run, the
    // conversion stops after 1.2, and as that is not the end of the run it is an error. An integer
    // beyond 64 bits fails through res.ec.
    while (pos_ < text_.size()) {
      char d = text_[pos_];
      if (IsDigit(d)) {
        ++pos_;
      } else if (d == '.' || d == 'e' || d == 'E') {
        isFloat = true;
        ++pos_;
        if ((d == 'e' || d == 'E') && pos_ < text_.size() && (text_[pos_] == '-' || text_[pos_] == '+')) ++pos_;
      } else {
        break;
      }
    }
    std::string_view num = text_.substr(start, pos_ - start);
    // from_chars accepts no leading plus.
    if (num[0] == '+') num.remove_prefix(1);
    const char* first = num.data();
    const char* last = num.data() + num.size();
    if (isFloat) {
      t.kind = Token::Float;
      auto res = std::from_chars(first, last, t.number);
      if (res.ec != std::errc() || res.ptr != last) Error("Invalid number");
    } else {
      t.kind = Token::Int;
      auto res = std::from_chars(first, last, t.integer);
      if (res.ec != std::errc() || res.ptr != last) Error("Invalid number");
    }
    return t;
  }
  if (c == '\'' || c == '#') {
    t.kind = Token::Text;
    // Adjacent pieces form one token: 'a'#10'b' gives three characters.
    while (pos_ < text_.size() && (text_[pos_] == '\'' || text_[pos_] == '#')) {
      if (text_[pos_] == '#') {
        ++pos_;
        size_t start = pos_;
        while (pos_ < text_.size() && IsDigit(text_[pos_]) && pos_ - start < 6) ++pos_;
        unsigned code = 0;
        auto res = std::from_chars(text_.data() + start, text_.data() + pos_, code);
        // At most six digits are taken, so the number fits an unsigned. A missing digit or a code
        // beyond one UTF-16 unit is refused.
        if (pos_ == start || res.ec != std::errc() || code > 0xFFFF) Error("Invalid character code");
        t.chars += static_cast<char16_t>(code);
      } else {
        ++pos_;
        for (;;) {
          // Line breaks cannot stand inside quotes; the writer gives them as #13 and #10.
          if (pos_ >= text_.size() || text_[pos_] == '\n' || text_[pos_] == '\r') Error("Unterminated text");
          char d = text_[pos_++];
          if (d == '\'') {
            if (pos_ < text_.size() && text_[pos_] == '\'') {
              ++pos_;
            } else {
              break;
            }
          }
          t.chars += static_cast<char16_t>(static_cast<unsigned char>(d));
        }
      }
    }
    return t;
  }
  if (std::string_view("=:()[]<>,.").find(c) != std::string_view::npos) {
    t.kind = Token::Symbol;
    t.text = std::string(1, c);
    ++pos_;
    return t;
  }
  Error(rtl::Format("Invalid character #%d", {static_cast<int64_t>(static_cast<unsigned char>(c))}));
}

const TReader::Token& TReader::Peek() {
  // Lexes only when no token is held, so repeated calls return the same one. The reference is good
  // until Next takes the token away.
  if (!hasPeeked_) {
    peeked_ = Lex();
    hasPeeked_ = true;
  }
  return peeked_;
}

TReader::Token TReader::Next() {
  Peek();
  hasPeeked_ = false;
  return std::move(peeked_);
}

bool TReader::IsSymbol(std::string_view symbol) {
  const Token& t = Peek();
  // Serves for punctuation and for the words item, object and end. Quoted text has the kind Text
  // and so never passes for a keyword.
  return (t.kind == Token::Symbol && t.text == symbol) || (t.kind == Token::Ident && SameStreamIdent(t.text, symbol));
}

void TReader::Expect(std::string_view symbol) {
  if (!IsSymbol(symbol)) Error(rtl::Format("'%s' expected", {symbol}));
  Next();
}

TValueType TReader::NextValue() {
  const Token& t = Peek();
  switch (t.kind) {
    case Token::Int:
      return TValueType::vaInt;
    case Token::Float:
      return TValueType::vaFloat;
    case Token::Text:
      return TValueType::vaString;
    case Token::Ident:
      if (SameStreamIdent(t.text, "False")) return TValueType::vaFalse;
      if (SameStreamIdent(t.text, "True")) return TValueType::vaTrue;
      if (SameStreamIdent(t.text, "nil")) return TValueType::vaNil;
      if (SameStreamIdent(t.text, "Null")) return TValueType::vaNull;
      if (SameStreamIdent(t.text, "Variant") || SameStreamIdent(t.text, "Unassigned")) return TValueType::vaVariant;
      return TValueType::vaIdent;
    case Token::Symbol:
      if (t.text == "(") return TValueType::vaList;
      if (t.text == "[") return TValueType::vaSet;
      if (t.text == "<") return TValueType::vaCollection;
      break;
    case Token::End:
      break;
  }
  Error("Value expected");
}

TValueType TReader::ReadValue() {
  TValueType type = NextValue();
  // Takes only an opening bracket; a simple value stays in place for the Read call that fits the
  // returned type.
  if (type == TValueType::vaList || type == TValueType::vaSet || type == TValueType::vaCollection) Next();
  return type;
}

int64_t TReader::ReadInteger() {
  if (Peek().kind != Token::Int) Error("Integer expected");
  return Next().integer;
}

double TReader::ReadFloat() {
  const Token& t = Peek();
  if (t.kind == Token::Int) return static_cast<double>(Next().integer);
  if (t.kind != Token::Float) Error("Number expected");
  return Next().number;
}

bool TReader::ReadBoolean() {
  TValueType type = NextValue();
  if (type != TValueType::vaFalse && type != TValueType::vaTrue) Error("False or True expected");
  Next();
  return type == TValueType::vaTrue;
}

std::u16string TReader::ReadWideString() {
  if (Peek().kind != Token::Text) Error("Text expected");
  return Next().chars;
}

std::string TReader::ReadString() {
  std::u16string wide = ReadWideString();
  std::string narrow;
  narrow.reserve(wide.size());
  for (char16_t ch : wide) {
    // Each code becomes one byte: 228 gives 0xE4, while 8364 has no byte and is refused.
    if (ch > 0xFF) Error("Character code above 255 in a narrow text");
    narrow += static_cast<char>(ch);
  }
  return narrow;
}

std::string TReader::ReadIdent() {
  if (Peek().kind != Token::Ident) Error("Identifier expected");
  return Next().text;
}

rtl::Variant TReader::ReadVariant() {
  rtl::Variant v;
  std::string word = ReadIdent();
  if (SameStreamIdent(word, "Unassigned")) return v;
  if (SameStreamIdent(word, "Null")) {
    v.VType = rtl::varNull;
    return v;
  }
  if (!SameStreamIdent(word, "Variant")) Error("Variant expected");
  Expect("(");
  int64_t type = ReadInteger();
  Expect(",");
  // Holds the number to the range of the stated kind: 300 is accepted for varWord but is an error
  // for varByte.
  auto ranged = [&](int64_t lo, int64_t hi) {
    int64_t x = ReadInteger();
    if (x < lo || x > hi) Error("Variant value out of range");
    return x;
  };
  switch (type) {
    case rtl::varSmallint:
      v.VInteger = static_cast<int32_t>(ranged(INT16_MIN, INT16_MAX));
      break;
    case rtl::varInteger:
      v.VInteger = static_cast<int32_t>(ranged(INT32_MIN, INT32_MAX));
      break;
    case rtl::varShortInt:
      v.VInteger = static_cast<int32_t>(ranged(INT8_MIN, INT8_MAX));
      break;
    case rtl::varByte:
      v.VInteger = static_cast<int32_t>(ranged(0, UINT8_MAX));
      break;
    case rtl::varWord:
      v.VInteger = static_cast<int32_t>(ranged(0, UINT16_MAX));
      break;
    case rtl::varBoolean:
      v.VInteger = ReadBoolean() ? -1 : 0;
      break;
    case rtl::varLongWord:
      v.VInt64 = ranged(0, UINT32_MAX);
      break;
    case rtl::varCurrency:
    case rtl::varInt64:
      v.VInt64 = ReadInteger();
      break;
    case rtl::varSingle:
      // Rounds to single precision, so 0.1 is held as the nearest float, widened to double again.
      v.VDouble = static_cast<float>(ReadFloat());
      break;
    case rtl::varDouble:
    case rtl::varDate:
      v.VDouble = ReadFloat();
      break;
    case rtl::varOleStr:
      v.VOleStr = ReadWideString();
      break;
    case rtl::varString:
      v.VString = ReadString();
      break;
    case rtl::varArray | rtl::varVariant:
      Enter();
      ReadListBegin();
      while (!EndOfList()) v.VArray.push_back(ReadVariant());
      ReadListEnd();
      Leave();
      break;
    default:
      Error(rtl::Format("Unknown variant type %d", {type}));
  }
  v.VType = static_cast<uint16_t>(type);
  Expect(")");
  return v;
}

void TReader::ReadListBegin() { Expect("("); }

bool TReader::EndOfList() {
  if (Peek().kind == Token::End) Error("Unexpected end of text");
  // A ">" ends the loop too, so that ReadListEnd reports the missing ")" before another value is
  // tried.
  return IsSymbol(")") || IsSymbol(">");
}

void TReader::ReadListEnd() { Expect(")"); }

void TReader::ReadCollection(TCollection& collection) {
  Enter();
  // Component references recorded for items that are about to go.
  std::erase_if(fixups_, [&](const Fixup& f) {
    // Each fixup lists the collections that were open when it was recorded, so references from
    // nested collections go as well. Left in place, their instance pointers would outlive the
    // items that Clear removes.
    return std::find(f.collections.begin(), f.collections.end(), &collection) != f.collections.end();
  });
  {
    collectionStack_.push_back(&collection);
    collection.BeginUpdate();
    const rtl::TScopeExit read([&] {
      collection.EndUpdate();
      collectionStack_.pop_back();
    });
    collection.Clear();
    while (!IsSymbol(">")) {
      if (Peek().kind == Token::End) Error("Unexpected end of text");
      Expect("item");
      TCollectionItem* item = collection.Add();
      while (!IsSymbol("end")) {
        if (Peek().kind == Token::End) Error("Unexpected end of text");
        ReadProperty(*item);
      }
      Next();
    }
    Next();
  }
  Leave();
}

void TReader::DefineProperty(const std::string& name, const std::function<void(TReader&)>& readData,
                             const std::function<void(TWriter&)>&, bool) {
  // DefineProperties offers its special properties in turn. The one named pendingName_ reads its
  // value; pendingRead_ then blocks a second match and tells ReadProperty that the name was known.
  if (pendingRead_ || !SameStreamIdent(name, pendingName_) || !readData) return;
  pendingRead_ = true;
  readData(*this);
}

void TReader::ReadProperty(TPersistent& instance) {
  TPersistent* target = &instance;
  std::string path = ReadIdent();
  std::string last = path;
  int parts = 0;
  while (IsSymbol(".")) {
    Next();
    if (++parts > kMaxDepth) Error("Property path too long");
    // In "A.B = 1", last still holds A here, which must be a sub-object property; its object
    // becomes the target and B is looked up there.
    const TPropInfo* sub = target->ClassType().FindProp(last);
    if (!sub || sub->Kind != TPropKind::Persistent) Error(rtl::Format("Property %s does not exist", {std::string_view(path)}));
    target = sub->GetObject(*target);
    if (!target) Error(rtl::Format("Property %s does not exist", {std::string_view(path)}));
    last = ReadIdent();
    path += "." + last;
  }
  Expect("=");
  if (const TPropInfo* prop = target->ClassType().FindProp(last)) {
    ReadPropValue(*target, *prop);
    return;
  }
  // The callback may read a collection, whose items come back into ReadProperty and use the same
  // two members, so the outer search is put aside and restored afterwards.
  std::string savedName = std::move(pendingName_);
  bool savedRead = pendingRead_;
  pendingName_ = last;
  pendingRead_ = false;
  target->DefineProperties(*this);
  bool found = pendingRead_;
  pendingName_ = std::move(savedName);
  pendingRead_ = savedRead;
  if (!found) Error(rtl::Format("Property %s does not exist", {std::string_view(path)}));
}

void TReader::ReadPropValue(TPersistent& instance, const TPropInfo& prop) {
  auto readOnly = [&] { Error(rtl::Format("Property %s is read-only", {std::string_view(prop.Name)})); };
  switch (prop.Kind) {
    case TPropKind::Integer:
    case TPropKind::Int64: {
      int64_t v = ReadInteger();
      if (prop.Kind == TPropKind::Integer && (v < INT32_MIN || v > INT32_MAX)) Error("Integer out of range");
      if (!prop.SetOrd) readOnly();
      prop.SetOrd(instance, v);
      return;
    }
    case TPropKind::Bool: {
      bool v = ReadBoolean();
      if (!prop.SetOrd) readOnly();
      prop.SetOrd(instance, v ? 1 : 0);
      return;
    }
    case TPropKind::Enum: {
      // -1 means that no name matched. A number is accepted as well if it is the index of a name.
      int64_t v = -1;
      if (Peek().kind == Token::Int) {
        v = ReadInteger();
        if (v < 0 || static_cast<size_t>(v) >= prop.Names.size()) Error("Enumeration value out of range");
      } else {
        std::string word = ReadIdent();
        for (size_t i = 0; i < prop.Names.size(); ++i)
          if (SameStreamIdent(prop.Names[i], word)) v = static_cast<int64_t>(i);
        if (v < 0) Error(rtl::Format("Invalid value %s for property %s", {std::string_view(word), std::string_view(prop.Name)}));
      }
      if (!prop.SetOrd) readOnly();
      prop.SetOrd(instance, v);
      return;
    }
    case TPropKind::Set: {
      Expect("[");
      uint64_t mask = 0;
      // With the names a, b and c, the text [a, c] gives 1 | 4 = 5 and [] gives 0. A comma is
      // demanded before each name but the first.
      for (bool first = true; !IsSymbol("]"); first = false) {
        if (!first) Expect(",");
        std::string word = ReadIdent();
        size_t i = 0;
        while (i < prop.Names.size() && i < 64 && !SameStreamIdent(prop.Names[i], word)) ++i;
        if (i >= prop.Names.size() || i >= 64)
          Error(rtl::Format("Invalid value %s for property %s", {std::string_view(word), std::string_view(prop.Name)}));
        mask |= uint64_t{1} << i;
      }
      Next();
      if (!prop.SetOrd) readOnly();
      prop.SetOrd(instance, static_cast<int64_t>(mask));
      return;
    }
    case TPropKind::Float: {
      double v = ReadFloat();
      if (!prop.SetFloat) readOnly();
      prop.SetFloat(instance, v);
      return;
    }
    case TPropKind::String: {
      std::string v = ReadString();
      if (!prop.SetStr) readOnly();
      prop.SetStr(instance, v);
      return;
    }
    case TPropKind::WideString: {
      std::u16string v = ReadWideString();
      if (!prop.SetWide) readOnly();
      prop.SetWide(instance, v);
      return;
    }
    case TPropKind::Variant: {
      rtl::Variant v = ReadVariant();
      if (!prop.SetVar) readOnly();
      prop.SetVar(instance, v);
      return;
    }
    case TPropKind::Strings: {
      std::vector<std::string> lines;
      ReadListBegin();
      while (!EndOfList()) lines.push_back(ReadString());
      ReadListEnd();
      if (!prop.SetLines) readOnly();
      prop.SetLines(instance, lines);
      return;
    }
    case TPropKind::Collection: {
      auto* c = dynamic_cast<TCollection*>(prop.GetObject(instance));
      // The existing collection object is filled, not replaced. ReadValue also takes the "<",
      // which ReadCollection expects to be gone.
      if (!c || ReadValue() != TValueType::vaCollection) Error(rtl::Format("Collection expected for %s", {std::string_view(prop.Name)}));
      ReadCollection(*c);
      return;
    }
    case TPropKind::Persistent:
      Error(rtl::Format("Property %s takes no value of its own", {std::string_view(prop.Name)}));
    case TPropKind::Component: {
      // Kept for ResolveFixups, which runs when the reader has long passed this line.
      int line = Peek().line;
      std::string name = ReadIdent();
      if (!prop.SetComponent) readOnly();
      // The named component may come later in the text, so only nil can be set at once. The copied
      // stack lets ReadCollection drop the reference if its item is removed.
      if (SameStreamIdent(name, "nil"))
        prop.SetComponent(instance, nullptr);
      else
        fixups_.push_back(Fixup{&instance, &prop, name, line, collectionStack_});
      return;
    }
  }
}

void TReader::ReadComponent(TComponent& component) {
  // A component is listed once even if its object block appears twice; parents come before their
  // children.
  if (std::find(loaded_.begin(), loaded_.end(), &component) == loaded_.end()) loaded_.push_back(&component);
  component.SetStreamState(csLoading, true);
  component.SetStreamState(csReading, true);
  // Properties must precede child objects: after the first child only further children or "end"
  // are accepted.
  while (!IsSymbol("end") && !IsSymbol("object")) {
    if (Peek().kind == Token::End) Error("Unexpected end of text");
    ReadProperty(component);
  }
  component.SetStreamState(csReading, false);
  while (IsSymbol("object")) {
    Next();
    std::string name;
    if (!IsSymbol(":")) name = ReadIdent();
    Expect(":");
    int classLine = Peek().line;
    std::string className = ReadIdent();
    TComponent* child = component.FindComponent(name);
    if (child) {
      if (!SameStreamIdent(child->ClassName(), className))
        Error(rtl::Format("Component %s is a %s, not a %s", {std::string_view(name), std::string_view(child->ClassName()), std::string_view(className)}));
    } else {
      const TClassInfo* cls = FindClass(className);
      if (!cls || !cls->NewComponent) {
        line_ = classLine;
        Error(rtl::Format("Class %s not found", {std::string_view(className)}));
      }
      child = cls->NewComponent(&component);
      // Listed before SetName, so that Rollback also deletes a child whose naming raises an
      // exception.
      created_.push_back(child);
      if (component.InState(csDesigning)) child->SetDesigning(true);
      child->SetName(name);
    }
    Enter();
    ReadComponent(*child);
    Leave();
  }
  Expect("end");
}

void TReader::ResolveFixups() {
  for (const Fixup& f : fixups_) {
    // The search covers the whole tree from the root, so a reference may cross from one branch to
    // another.
    const TComponent* target = FindInTree(*root_, f.name);
    if (!target) {
      throw EPropertyStreamError(
          rtl::Format("Line %d: Component %s not found", {static_cast<int64_t>(f.line), std::string_view(f.name)}));
    }
    f.prop->SetComponent(*f.instance, const_cast<TComponent*>(target));
  }
  fixups_.clear();
}

void TReader::Rollback() noexcept {
  // Newest first, so a child goes before the created component it belongs to.
  for (auto it = created_.rbegin(); it != created_.rend(); ++it) delete *it;
  for (TComponent* c : loaded_) {
    // These were deleted just above; the pointer is compared but not followed. Components that
    // existed before reading stay, with their loading flags taken off.
    if (std::find(created_.begin(), created_.end(), c) != created_.end()) continue;
    c->SetStreamState(csLoading, false);
    c->SetStreamState(csReading, false);
  }
  created_.clear();
  loaded_.clear();
  fixups_.clear();
}

void TReader::ReadRootComponent(TComponent& root) {
  root_ = &root;
  try {
    Expect("object");
    std::string name;
    if (!IsSymbol(":")) name = ReadIdent();
    Expect(":");
    std::string className = ReadIdent();
    bool known = false;
    // The text may name the root's class or one it descends from, so text saved for a base class
    // can be read into a descendant.
    for (const TClassInfo* c = &root.ClassType(); c; c = c->Parent) known = known || SameStreamIdent(c->Name, className);
    if (!known) Error(rtl::Format("Class %s does not fit a %s", {std::string_view(className), std::string_view(root.ClassName())}));
    if (!name.empty() && name != root.Name()) root.SetName(name);
    ReadComponent(root);
    if (Peek().kind != Token::End) Error("End of text expected");
    // References are set before the first Loaded call, so Loaded can use them. Each component
    // drops csLoading only after its own Loaded has run, parents first.
    ResolveFixups();
    for (TComponent* c : loaded_) c->SetStreamState(csReading, false);
    for (TComponent* c : loaded_) {
      c->Loaded();
      c->SetStreamState(csLoading, false);
    }
  } catch (...) {
    Rollback();
    throw;
  }
  // After success the created components stay in the tree, so the lists are emptied without
  // deleting anything.
  created_.clear();
  loaded_.clear();
}

// --- convenience

std::string WriteComponentText(TComponent& root, const TComponent* ancestor) {
  TWriter writer;
  writer.WriteRootComponent(root, ancestor);
  return writer.Text();
}

void ReadComponentText(std::string_view text, TComponent& root) {
  if (text.size() > kMaxText) throw EPropertyStreamError("Line 1: Text too large");
  TReader reader(text);
  reader.ReadRootComponent(root);
}

void WriteComponentToStream(rtl::TStream& stream, TComponent& root, const TComponent* ancestor) {
  std::string text = WriteComponentText(root, ancestor);
  // The limit is the one used for reading, so no text is written that the reader would refuse for
  // its size.
  if (text.size() > kMaxText) throw rtl::EWriteError("Stream write error");
  stream.WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
}

void ReadComponentFromStream(rtl::TStream& stream, TComponent& root) {
  // Everything left in the stream is taken as the text, so no other data may follow it: after the
  // final "end" ReadRootComponent accepts only white space.
  int64_t rest = stream.Size() - stream.Position();
  if (rest < 0) rest = 0;
  if (static_cast<uint64_t>(rest) > kMaxText) throw EPropertyStreamError("Line 1: Text too large");
  std::string text(static_cast<size_t>(rest), '\0');
  stream.ReadBuffer(text.data(), static_cast<int32_t>(rest));
  ReadComponentText(text, root);
}

}  // namespace data
