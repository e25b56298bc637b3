// The data-access framework's own message texts, in one place. Texts with
// "%s" or "%d" are formats for DatabaseErrorFmt (or Format); the others are
// raised as they are. The texts that the components give themselves live
// with the components.
#pragma once

namespace data {

// Datasets and their states.
inline constexpr char SDataSetClosed[] = "Cannot perform this operation on a closed dataset";
// DatabaseError raises this text as it stands. A percent sign would be harmless there but would be
// read as a placeholder if the text went through DatabaseErrorFmt.
inline constexpr char SDataSetOpen[] = "Cannot perform this operation on an open dataset";
inline constexpr char SDataSetOperating[] = "Cannot close this dataset while its operation runs";
inline constexpr char SNotEditing[] = "Dataset not in edit or insert mode";
inline constexpr char SNotBrowsing[] = "Dataset not in browse mode";
inline constexpr char SDataSetEmpty[] = "Cannot perform this operation on an empty dataset";
inline constexpr char SDataSetReadOnly[] = "Cannot modify a read-only dataset";
inline constexpr char SRecordNotFound[] = "Record not found or changed by another user";
// TQuery::SetDataSource raises this, with the query's name in front, when following the chain of
// masters leads back to the query itself.
inline constexpr char SCircularDataLink[] = "Circular data links are not allowed";
inline constexpr char SConstraintFailed[] = "Record does not meet the constraint %s";
inline constexpr char SConstraintUnchecked[] = "Constraint %s cannot be checked by this dataset";

// Fields.
inline constexpr char SFieldNotFound[] = "Field '%s' not found";
// Takes three texts in this order: the field's name, the expected type, the actual type. Swapping
// the last two still formats but reports the mismatch the wrong way round.
inline constexpr char SFieldTypeMismatch[] = "Type mismatch for field '%s', expecting: %s actual: %s";
inline constexpr char SFieldReadOnly[] = "Field '%s' cannot be modified";
inline constexpr char SFieldIndexError[] = "Field index out of range";
inline constexpr char SFieldRequired[] = "Field '%s' must have a value";
inline constexpr char SFieldAccessError[] = "Cannot access field '%s' as type %s";
// Takes four texts: the refused value, the field's name, the lowest and the highest allowed value.
// The value comes before the field's name here, unlike in SFieldTypeMismatch and
// SFieldAccessError.
inline constexpr char SFieldRangeError[] = "%s is not a valid value for field '%s'. The allowed range is %s to %s";
inline constexpr char SDataSetMissing[] = "Field '%s' has no dataset";
// The placeholder is %d, so the size is passed as an integer and not as text.
inline constexpr char SInvalidFieldSize[] = "Invalid field size %d";
inline constexpr char SDuplicateFieldName[] = "Duplicate field name '%s'";
inline constexpr char SLookupInfoError[] = "Lookup information for field '%s' is incomplete";
inline constexpr char SCircularLookup[] = "Circular lookup reference for field '%s'";
inline constexpr char SBlobStreamMissing[] = "The content of field '%s' cannot be read or written: the dataset keeps no blobs";

// Field, index and constraint definitions.
inline constexpr char SIndexNotFound[] = "Index \"%s\" not found";
// The repeated name comes first, then the place where it is repeated.
inline constexpr char SDuplicateName[] = "Duplicate name '%s' in %s";

// Parameters.
inline constexpr char SParameterNotFound[] = "Parameter '%s' not found";

// Value conversions ("%s" the text or the kind's name).
inline constexpr char SInvalidInteger[] = "'%s' is not a valid integer value";
inline constexpr char SInvalidFloat[] = "'%s' is not a valid floating point value";
inline constexpr char SInvalidFloatFormat[] = "'%s' is not a display format for floating point values";
inline constexpr char SInvalidDate[] = "'%s' is not a valid date";
inline constexpr char SInvalidTime[] = "'%s' is not a valid time";
inline constexpr char SInvalidDateTime[] = "'%s' is not a valid date and time";
inline constexpr char SInvalidBoolean[] = "'%s' is not a valid boolean value";
// The source type comes first, the target type second.
inline constexpr char SVarTypeCast[] = "Could not convert variant of type (%s) into type (%s)";
inline constexpr char SVarRangeCheck[] = "Variant value out of range for type (%s)";
inline constexpr char SVarArrayBounds[] = "Variant array index out of bounds";

// String lists.
inline constexpr char SListIndexError[] = "List index out of bounds (%d)";
// Raised by TStringList::Add, and only for a sorted list set to dupError; an unsorted list is not
// searched for duplicates.
inline constexpr char SDuplicateString[] = "String list does not allow duplicates";
// TStringList's Put and Insert raise this before they check the index, so a bad index on a sorted
// list gives this message too.
inline constexpr char SSortedListError[] = "Operation not allowed on sorted list";

}  // namespace data
