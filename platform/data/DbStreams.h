// The framework's byte streams are the run-time library's (platform/
// RtlStreams.h, whose header states their contract): the abstract TStream
// with read, write, seek from the start, the current position or the end,
// size and copy; TMemoryStream; TFileStream over the platform's file API
// (win::FileApi, which tests replace to make file calls fail).
#pragma once

#include "platform/RtlStreams.h"

namespace data {

using rtl::EFCreateError;
using rtl::EFOpenError;
using rtl::EReadError;
using rtl::EStreamError;
using rtl::EWriteError;
using rtl::TFileStream;
using rtl::TMemoryStream;
using rtl::TSeekOrigin;
using rtl::TStream;

}  // namespace data
