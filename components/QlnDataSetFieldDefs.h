// Field definitions: the components' definitions over a dataset's
// FieldDefs, and their conversions to and from the engine's column
// descriptions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "QlnComponentsExport.h"
#include "QlnDataSetTypes.h"
#include "platform/data/Collections.h"
#include "platform/data/DataSet.h"
#include "platform/data/FieldDefs.h"
#include "quillon.h"

namespace QlnDataSet {

class TQlnFieldDefs;

// A field definition of the components: extends one TFieldDef of a
// dataset's FieldDefs (its base, found by its collection identifier) with
// the components' data type, the expression of a calculated column, the
// specification of enumeration, auto-increment, link and relation columns
// and the table column it was read from. Name, size, precision, required,
// field type, attributes, field number and internal-calc flag live in the
// base; reading or writing them without a base raises EDatabaseError
// "FieldDef does not exist.".
class QLN_COMPONENTS_EXPORT TQlnFieldDef : public data::TCollectionItem {
  QLN_DATA_CLASS()
 public:
  // A definition with a new base definition added to the base collection.
  explicit TQlnFieldDef(TQlnFieldDefs* collection);
  // A definition for the base definition with identifier baseId (a
  // negative baseId: a new base definition, as above). A base of field
  // type ftAutoInc gives the specification "$1".
  TQlnFieldDef(TQlnFieldDefs* collection, int baseId);
  // Also deletes the base definition.
  ~TQlnFieldDef() override;

  // The base definition, nullptr when there is none.
  data::TFieldDef* FindBase() const;
  int BaseId() const { return baseId_; }

  const std::string& Name() const;
  void SetName(const std::string& value);
  int Size() const;
  void SetSize(int value);
  int Precision() const;
  void SetPrecision(int value);
  bool Required() const;
  void SetRequired(bool value);
  bool Nullable() const { return !Required(); }
  data::TFieldType DataType() const;
  void SetDataType(data::TFieldType value);
  uint32_t Attributes() const;
  void SetAttributes(uint32_t value);
  int FieldNo() const;
  void SetFieldNo(int value);
  bool InternalCalcField() const;
  void SetInternalCalcField(bool value);

  // The data type; when it maps to a field type other than the base's, the
  // base's field type decides (a type changed on the plain TFieldDef wins).
  TQlnDataType DataTypeQln() const;
  // Stores the data type and gives the base its field type.
  void SetDataTypeQln(TQlnDataType value);
  const std::string& Expression() const { return expression_; }
  void SetExpression(const std::string& value);
  const std::string& Specification() const { return specification_; }
  void SetSpecification(const std::string& value);
  // The 1-based table column the definition was read from, 0 for one the
  // application made.
  int16_t SourceColumn() const { return sourceColumn_; }
  void SetSourceColumn(int16_t value);

  // Moves the definition and its base to position value.
  void SetIndex(int value) override;
  std::string GetDisplayName() const override;
  void SetDisplayName(const std::string& value) override;
  // From a TFieldDef: name, field type, data type (mapped; an auto-increment
  // gets the specification "$1"), size, precision, attributes,
  // internal-calc flag. From a TQlnFieldDef: the same with its own data
  // type, and source column, expression and specification.
  void Assign(const data::TPersistent* source) override;

 private:
  friend class TQlnFieldDefs;
  data::TFieldDef& Base() const;
  data::TFieldDefs* BaseDefs() const;
  void TypeChanged();

  int16_t sourceColumn_ = 0;
  TQlnDataType dataType_ = TQlnDataType::dtUnknown;
  std::string expression_;
  std::string specification_;
  int baseId_ = -1;
};

// The components' field definitions of a dataset, shadowing its FieldDefs
// (the base collection): Count and the order are the base's, item i extends
// base item i.
class QLN_COMPONENTS_EXPORT TQlnFieldDefs : public data::TOwnedCollection {
  QLN_DATA_CLASS()
 public:
  // Owned by the dataset; base is the collection extended (normally the
  // dataset's FieldDefs).
  TQlnFieldDefs(data::TDataSet* owner, data::TFieldDefs* base);
  ~TQlnFieldDefs() override;

  data::TFieldDefs* BaseDefs() const { return base_; }
  void SetBaseDefs(data::TFieldDefs* base) { base_ = base; }

  int Count() const;
  // The definition of base item i, made when there is none yet; its data
  // type follows a field type changed on the base item.
  TQlnFieldDef* Items(int index);
  void SetFieldDef(int index, const TQlnFieldDef* value);
  using TCollection::Add;
  // A new definition: name, data type (and the base's field type from it),
  // size only when size > 0, required. An enumeration starts with the
  // specification "one,two,three", an auto-increment with "$1".
  TQlnFieldDef* Add(const std::string& name, TQlnDataType dataType, int size, bool required);
  // By name without regard to case; nullptr when none.
  TQlnFieldDef* Find(std::string_view name);
  // Find, raising EDatabaseError "Field <name> not found." when none.
  TQlnFieldDef* FieldByName(std::string_view name);
  int IndexOf(std::string_view name) const;
  // The definition of the base identifier; nullptr when none.
  TQlnFieldDef* FindForId(int id) const;
  void MoveFieldDef(int from, int to);
  // Deletes every definition and every base definition.
  void Clear();

  // From a TQlnFieldDefs or a plain TFieldDefs: cleared, then one
  // definition per source item, in order.
  void Assign(const data::TPersistent* source) override;

  // What reading a column gives its definition.
  struct TReadColumn {
    std::string Name;
    TQlnDataType Type = TQlnDataType::dtUnknown;
    int Size = 0;
    int Precision = 0;
    uint32_t Attributes = 0;
    bool Calculated = false;
    std::string Expression;
    std::string Specification;
  };
  // The columns ReadFieldDefs read last, as their definitions take them,
  // with the engine's stamp of those columns (QlnTableGetColumnStamp; 0:
  // none): a cursor of the same non-zero stamp describes its columns alike.
  struct TReadSpecs {
    uint64_t Stamp = 0;
    std::vector<TReadColumn> Columns;
  };
  TReadSpecs& ReadSpecs() { return readSpecs_; }

 protected:
  // Changes of single definitions do not notify the owner.
  void Update(data::TCollectionItem* item) override;

 private:
  data::TFieldDefs* base_;
  TReadSpecs readSpecs_;
};

// Reads the columns of a table handle into defs: definitions that already
// say exactly what the columns say are kept (a dataset opened again on the
// same columns), else defs and their base are cleared and filled anew: per
// column its name, data type, field number and source
// column, required (not nullable), size, precision, specification,
// expression and read-only attribute as the column's type asks. A failed
// engine call raises through QlnDatabaseError; an unknown column type code
// is an internal error. True when the definitions were kept.
QLN_COMPONENTS_EXPORT bool ReadFieldDefs(int16_t tableHandle, TQlnFieldDefs& defs);

// The column description of a definition for creating or restructuring a
// table: source column, name (at most 40 characters), engine type code,
// flags (1 calculated with its expression, 8 nullable - for an
// auto-increment: a unique record id), size and specification as the type
// asks. Raises EDatabaseError before spec is touched when the
// specification an enumeration, auto-increment, link or relation needs is
// empty, or when the data type has no column type.
QLN_COMPONENTS_EXPORT void GetFieldSpec(const TQlnFieldDef& def, TQlnFieldSpec& spec);

}  // namespace QlnDataSet
