// The open table (relation): field value conversion between the record form
// of a column and the generic forms the layers above exchange, the field
// specification of a column, and the legacy value buffer.
//
// Generic formats (the caller's buffer):
//   0 gfNative       the column's own form (per type, see FieldToGeneric)
//   1 gfInteger      signed 32-bit integer
//   2 gfDouble       double; dates and timestamps as the run-time library's
//                    TDateTime (days since 30 December 1899)
//   3 gfText         zero-terminated 8-bit text, at most BufSize - 1 characters
//   4 gfShortString  length byte and at most 255 characters
//   5 gfWideText     zero-terminated UTF-16 text
//   6 gfInt64        signed 64-bit integer
// Which formats a column type accepts is listed in QlnRelation.cpp; any
// other answers false and changes nothing. Texts are Windows-1252; level-1
// tables convert from and to OEM on the way.
//
// Buffers are the caller's: FieldToGeneric never writes more than BufSize
// bytes (a buffer too small for the format answers false), GenericToField
// reads a zero-terminated text up to its terminator and a short string up
// to its length byte.
//
// 64-bit integer columns keep their whole range: a value that does not fit
// the 32-bit format answers false instead of being cut.
#pragma once

#include <cstdint>

#include "foundation/QlnVariant.h"
#include "tables/QlnDataFile.h"
#include "tables/QlnTypes.h"

namespace QlnRelation {

enum TGenericFormat : uint16_t {
  gfNative = 0,
  gfInteger = 1,
  gfDouble = 2,
  gfText = 3,
  gfShortString = 4,
  gfWideText = 5,
  gfInt64 = 6,
};

// Value points to the column's bytes in a record (its null-flag byte
// follows the value). IsNull tells whether the field holds no value: an
// empty text, memo or blob, a date of 0, or the null-flag byte saying so.
bool FieldToGeneric(const uint8_t* Value, const QlnDataFile::TColumnDefinition& Definition, int Level,
                    void* Buffer, int BufSize, bool& IsNull, uint16_t Format);
// Stores Source in the form Format into the column's bytes at Dest and sets
// its null-flag byte from IsNull. False (nothing stored) when the format
// does not fit the type or the value cannot be read or does not fit the
// column. An unreadable enumeration or GUID text raises rtl::EConvertError.
bool GenericToField(const void* Source, bool IsNull, uint16_t Format, uint8_t* Dest,
                    const QlnDataFile::TColumnDefinition& Definition, int Level);

// The field specification of a column; the relation completes it.
void ColumnDefToFieldSpec(const QlnDataFile::TColumnDefinition& Definition, QlnTypes::TQlnFieldSpec& Spec);

// A value record to and from the legacy value buffer (texts of at most 255
// characters).
void QlnVariantGetOldBriskVariable(const QlnVariant::TQlnVariant& V, uint16_t& TypeCode,
                                   QlnDataFile::TOldBriskVariable& Value);
void QlnVariantSetOldBriskVariable(QlnVariant::TQlnVariant& V, uint16_t TypeCode,
                                   const QlnDataFile::TOldBriskVariable& Value);

}  // namespace QlnRelation
