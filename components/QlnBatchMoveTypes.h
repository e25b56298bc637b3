// The file formats, modes and character sets of moving records between
// tables and files (the batch move, a dataset's SaveToFile).
#pragma once

#include <cstdint>


namespace QlnDataSet {

// The formats of the batch move's files: dBase, delimited text, XML data
// packet (written only), engine table.
enum class TQlnTableFormat : uint8_t { tffDBase, tffSDF, tffMyBase, tffQln };
// How moved records meet the target's records; the values are the engine's
// import modes: append; update the record with the same key; update it or
// append; empty the target (a dataset target: make it anew) and append;
// delete the record with the same key.
enum class TQlnBatchMode : uint8_t { tbmAppend, tbmUpdate, tbmAppendUpdate, tbmCopy, tbmDelete };
// The character set of text and dBase files (the engine's 0 and 1).
enum class TQlnCharSet : uint8_t { tcsAnsi, tcsOem };

}  // namespace QlnDataSet
