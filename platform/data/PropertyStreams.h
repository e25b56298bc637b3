// Property streams: a component, its published properties, its extra
// properties and the components it owns, as text (the form files of this
// system).
//
// The text is ASCII; blanks and line breaks only separate tokens:
//
//   object Query1: TQlnQuery
//     SQL = ('select * from Orders' 'where Id = :Id')
//     RequestLive = False
//     ParamData = <
//       item
//         DataType = ftInteger
//         Name = 'Id'
//         Value = Variant(3, 42)
//       end>
//     object Child: TSomeComponent
//     end
//   end
//
// Values:
// - integers: an optional "-" and decimal digits (64-bit);
// - floats: decimal digits with "." or an exponent ("2.5", "1e-300"), or
//   NAN, INF, -INF; written with the shortest text that reads back the same;
// - texts: quoted runs 'like this' ('' for a quote inside) and character
//   codes #13, written one after the other without blanks ('a'#13#10'b');
//   printable ASCII is written in quotes, every other character as its
//   code: Windows-1252 codes 0..255 in narrow texts, UTF-16 code units in
//   wide texts (a narrow text refuses a code above 255);
// - identifiers: enumeration values, False and True, component names,
//   nil (no component);
// - sets: [element, element];
// - lists: ( value value ... ), e.g. the lines of a string list;
// - collections: < item properties end item ... end >;
// - variants: Unassigned, Null, or Variant(code, value) with the platform's
//   variant type code; an array Variant(8204, (element ...)).
//
// Writing: a property is written unless its stored rule says no, or its
// value is the default (without an ancestor: the default its TPropInfo
// declares, an empty list, collection or variant, no component; with an
// ancestor: the ancestor's value). Extra properties are written when their
// "has data" rule says so; their rule sees the ancestor (TFiler::Ancestor). Owned components follow the
// properties, each with the owned component of the same name of the
// ancestor as its own ancestor.
//
// Reading is a parser of outside input: any fault (bad token, unknown
// property, class or enumeration value, value of the wrong kind or out of
// range, nesting deeper than 64 levels, a reference to a component that does
// not exist, a text larger than 64 MiB) raises EPropertyStreamError with
// the line of the fault, and nothing created by the read is left behind
// (see TReader::ReadRootComponent). The components being read carry csLoading and,
// while their own properties are read, csReading; Loaded runs for every
// component read once the whole text is read and the component references
// are resolved. A component made by the read inside one in design mode is
// in design mode too.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/RtlStreams.h"
#include "platform/data/Collections.h"

namespace data {

class EPropertyStreamError : public rtl::EReadError {
 public:
  using rtl::EReadError::EReadError;
};

class TReader;
class TWriter;

// What the next value of a stream is (TReader::NextValue, ReadValue).
enum class TValueType { vaNull, vaList, vaInt, vaFloat, vaString, vaIdent, vaFalse, vaTrue, vaSet, vaCollection, vaVariant, vaNil };

// The part common to TReader and TWriter: the extra properties of an object
// are defined through it (TPersistent::DefineProperties).
class TFiler {
 public:
  virtual ~TFiler() = default;
  // The ancestor object of the one being written (the same object of the
  // ancestor form), nullptr without an ancestor and when reading.
  const TPersistent* Ancestor() const { return ancestor_; }
  // An extra property: when reading, readData reads its value if the stream
  // names it; when writing, writeData writes its value if hasData is true.
  virtual void DefineProperty(const std::string& name, const std::function<void(TReader&)>& readData,
                              const std::function<void(TWriter&)>& writeData, bool hasData) = 0;

 protected:
  const TPersistent* ancestor_ = nullptr;
};

class TWriter : public TFiler {
 public:
  TWriter() = default;
  const std::string& Text() const { return out_; }

  // The root with its properties and owned components; ancestor, when given,
  // is an object of the same class whose values are not written again.
  void WriteRootComponent(TComponent& root, const TComponent* ancestor = nullptr);

  // Values, for the writers of extra properties.
  void WriteInteger(int64_t value);
  void WriteFloat(double value);
  void WriteBoolean(bool value);
  void WriteString(std::string_view value);  // Windows-1252
  void WriteWideString(std::u16string_view value);
  void WriteIdent(std::string_view value);
  void WriteVariant(const rtl::Variant& value);
  void WriteListBegin();
  void WriteListEnd();
  // The collection with its marker: < items >.
  void WriteCollection(const TCollection& collection);

  void DefineProperty(const std::string& name, const std::function<void(TReader&)>& readData,
                      const std::function<void(TWriter&)>& writeData, bool hasData) override;

 private:
  void WriteComponent(TComponent& component, const TComponent* ancestor);
  void WriteProperties(TPersistent& instance, const TPersistent* ancestor, const std::string& prefix);
  void WriteProperty(TPersistent& instance, const TPropInfo& prop, const TPersistent* ancestor, const std::string& name);
  void BeginProperty(const std::string& name);
  void Separate();
  void NewLine();

  std::string out_;
  int indent_ = 0;
  bool lineStart_ = true;
  std::string prefix_;  // the dotted path of a sub-object being written
};

class TReader : public TFiler {
 public:
  explicit TReader(std::string_view text);

  // Reads the text into root: its class must be root's class or one of its
  // bases; owned components are found by name among their owner's or made
  // by their registered class. On any fault the components the read
  // created are destroyed, root and the components it found lose the
  // stream state flags, and EPropertyStreamError (or the exception a
  // property setter raised) propagates; properties read before the fault
  // keep their new values.
  void ReadRootComponent(TComponent& root);

  TValueType NextValue();
  // Answers the type of the next value and consumes the marker of a list,
  // a set or a collection; any other value stays to be read.
  TValueType ReadValue();
  int64_t ReadInteger();
  double ReadFloat();
  bool ReadBoolean();
  std::string ReadString();  // Windows-1252
  std::u16string ReadWideString();
  std::string ReadIdent();
  rtl::Variant ReadVariant();
  void ReadListBegin();
  bool EndOfList();  // the next token closes a list or a collection
  void ReadListEnd();
  // The items of a collection whose "<" was consumed (ReadValue), up to and
  // with the closing ">": the collection is cleared first.
  void ReadCollection(TCollection& collection);

  void DefineProperty(const std::string& name, const std::function<void(TReader&)>& readData,
                      const std::function<void(TWriter&)>& writeData, bool hasData) override;

  [[noreturn]] void Error(std::string_view message) const;

 private:
  struct Token {
    enum Kind { End, Ident, Int, Float, Text, Symbol } kind = End;
    std::string text;       // identifiers and symbols
    std::u16string chars;   // texts
    int64_t integer = 0;
    double number = 0;
    int line = 1;
  };
  struct Fixup {
    TPersistent* instance;
    const TPropInfo* prop;
    std::string name;
    int line;
    std::vector<const TCollection*> collections;  // being read around it
  };

  const Token& Peek();
  Token Next();
  void Expect(std::string_view symbol);
  bool IsSymbol(std::string_view symbol);
  Token Lex();
  void ReadComponent(TComponent& component);
  void ReadProperty(TPersistent& instance);
  void ReadPropValue(TPersistent& instance, const TPropInfo& prop);
  void ResolveFixups();
  void Rollback() noexcept;
  void Enter();
  void Leave() { --depth_; }

  std::string_view text_;
  size_t pos_ = 0;
  int line_ = 1;
  Token peeked_;
  bool hasPeeked_ = false;
  int depth_ = 0;
  std::string pendingName_;  // an extra property looked for
  bool pendingRead_ = false;
  TComponent* root_ = nullptr;
  std::vector<const TCollection*> collectionStack_;
  std::vector<Fixup> fixups_;
  std::vector<TComponent*> loaded_;
  std::vector<TComponent*> created_;
};

// Convenience forms over whole texts and streams.
std::string WriteComponentText(TComponent& root, const TComponent* ancestor = nullptr);
// ReadRootComponent over a text (at most 64 MiB) or the rest of a stream.
void ReadComponentText(std::string_view text, TComponent& root);
void ReadComponentFromStream(rtl::TStream& stream, TComponent& root);
void WriteComponentToStream(rtl::TStream& stream, TComponent& root, const TComponent* ancestor = nullptr);

}  // namespace data
