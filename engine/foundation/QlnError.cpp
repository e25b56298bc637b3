#include "QlnError.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "QlnMessages.h"
#include "platform/RtlFormat.h"

namespace QlnError {

rtl::ShortString<255> Missed{" "};
TGetUserErrMsg GetUserErrMsg = DefaultGetUserErrMsg;

namespace {

// Message numbers exist only for registering the texts: error n is message
// 999 + n.
constexpr int kFirstMessageNumber = 1000;

// Entry n owns a heap copy of the text of error n (or is nullptr). Plain
// pointers keep the table free of static destructors, whose order against
// the library's unload is not defined; Finalization frees the copies.
std::array<const std::string*, MaxMsg + 1> table{};
int loadCount = 0;

void RegisterMessage(int messageNumber, std::string_view text) {
  int n = messageNumber - (kFirstMessageNumber - 1);
  if (n < 1 || n > MaxMsg) return;
  delete table[static_cast<size_t>(n)];
  table[static_cast<size_t>(n)] = new std::string(text.substr(0, 255));
}

}  // namespace

const std::string* Msg(int n) {
  return n >= 1 && n <= MaxMsg ? table[static_cast<size_t>(n)] : nullptr;
}

int16_t DefaultGetUserErrMsg(int16_t Code, char* Buffer, int16_t MaxLen) noexcept {
  if (Buffer == nullptr || MaxLen < 0) return 0;
  try {
    std::string text =
        rtl::Format("Error %d (GetUserErrMsg callback not available).", {int64_t{Code}});
    size_t count = std::min(text.size(), static_cast<size_t>(MaxLen));
    std::memcpy(Buffer, text.data(), count);
    Buffer[count] = '\0';
  } catch (...) {
    Buffer[0] = '\0';
  }
  return 0;
}

std::string ErrorMessage(int16_t Number, std::string_view Arg) {
  if (const std::string* text = Msg(Number)) return rtl::Format(*text, {Arg});
  if (Number < kFirstMessageNumber) return std::string();
  char buffer[256] = {};
  TGetUserErrMsg callback = GetUserErrMsg != nullptr ? GetUserErrMsg : DefaultGetUserErrMsg;
  try {
    callback(static_cast<int16_t>(-Number), buffer, 255);
  } catch (...) {
    return std::string();
  }
  buffer[255] = '\0';  // a callback that wrote no terminator is cut here
  return std::string(buffer);
}

void Initialization() {
  if (loadCount++ > 0) return;
  for (const QlnMessages::TEngineMessage& m : QlnMessages::EngineMessages())
    RegisterMessage(kFirstMessageNumber - 1 + m.ErrorNumber, m.Text);
  Missed = " ";
}

void Finalization() {
  if (loadCount == 0 || --loadCount > 0) return;
  for (const std::string*& entry : table) {
    delete entry;
    entry = nullptr;
  }
}

}  // namespace QlnError
