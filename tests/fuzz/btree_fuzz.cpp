// Fuzz target: the B-tree file. The input is eight steering bytes followed
// by the index file. Opens it with a byte-wise order, walks all keys and
// checks that they come out strictly ascending, that the walk ends and that
// every key it met is found again; inserts keys, deletes one and gives
// another a new key in place where it fits, and checks
// that what the tree answered holds, also after closing and reopening. A
// damaged file may answer _error (ResultCode says why) at any point; the
// checks cover only what the tree answered as done. An exception is a
// finding: the tree answers damage with its result code.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "foundation/QlnBTree.h"
#include "foundation/QlnResult.h"
#include "platform/WinFiles.h"

namespace {

using QlnBTree::_error;
using QlnBTree::_fault;
using QlnBTree::_success;
using QlnBTree::TQlnBTree;

constexpr uint8_t kMode = win::fmOpenReadWrite | win::fmShareDenyNone;
constexpr uint16_t kUserSize = 8;

class Run {
 public:
  Run(qlnfuzz::Input& input, size_t fileSize) : input_(input), fileSize_(fileSize) {
    fs_.SetBaseDirectory(qlnfuzz::Scratch());
  }

  void Go() {
    if (tree_.Open("fuzz.ind", Less(), user_, kUserSize, kMode) != 0) return;
    keySize_ = tree_.KeySize();
    std::vector<std::string> keys;
    if (!Walk(keys)) return;
    for (const std::string& k : keys) FUZZ_REQUIRE(Found(k) != _fault, "a key met by the walk is not found");

    // Inserts, then one delete.
    std::vector<std::string> inserted;
    const int count = input_.Byte() % 12;
    for (int i = 0; i < count; ++i) {
      std::string k = qlnfuzz::Pattern(keySize_, input_.Byte());
      const auto r = tree_.InsertKey(k.data());
      if (r == _error) return;
      if (r == _success) inserted.push_back(k);
      else FUZZ_REQUIRE(Found(k) != _fault, "an insert answered that the key is there, but it is not found");
    }
    for (const std::string& k : inserted) {
      const auto r = Found(k);
      if (r == _error) return;
      FUZZ_REQUIRE(r == _success, "an inserted key is not found");
    }
    if (!inserted.empty()) {
      const auto r = tree_.DeleteKey(inserted.front().data());
      if (r == _error) return;
      FUZZ_REQUIRE(r == _success, "an inserted key cannot be deleted");
      const auto again = Found(inserted.front());
      if (again == _error) return;
      FUZZ_REQUIRE(again == _fault, "a deleted key is still found");
      inserted.erase(inserted.begin());
    }
    if (!inserted.empty()) {
      const std::string old = inserted.back();
      const std::string k = qlnfuzz::Pattern(keySize_, input_.Byte());
      const auto r = tree_.ReplaceKey(old.data(), k.data());
      if (r == _error) return;
      if (r == _success && k != old) {
        inserted.back() = k;
        const auto gone = Found(old);
        if (gone == _error) return;
        FUZZ_REQUIRE(gone == _fault, "a replaced key is still found");
      }
      const auto r2 = Found(inserted.back());
      if (r2 == _error) return;
      FUZZ_REQUIRE(r2 == _success, "a key after a replacement is not found");
    }
    if (tree_.Close(user_, kUserSize, true) != 0) return;
    if (tree_.Open("fuzz.ind", Less(), user_, kUserSize, kMode) != 0) return;
    for (const std::string& k : inserted) {
      const auto r = Found(k);
      if (r == _error) return;
      FUZZ_REQUIRE(r == _success, "an inserted key is lost after closing and reopening");
    }
    FUZZ_REQUIRE(tree_.Close(user_, kUserSize, false) == 0, "a tree cannot be closed");
  }

  ~Run() {
    if (tree_.IsOpen()) QlnResult::Discard(tree_.Close(user_, kUserSize, false), "a run that stopped early");
  }

 private:
  QlnBTree::TQlnBTreeLess Less() {
    return [this](const void* a, const void* b, void*, bool&) { return std::memcmp(a, b, keySize_) < 0; };
  }

  // Walks from the first key to the last; false when the tree answered
  // _error on the way (a damaged file it noticed).
  bool Walk(std::vector<std::string>& keys) {
    std::string key(keySize_, '\0');
    auto r = tree_.FirstKey(key.data());
    // Each key takes a whole item in the file: a walk longer than that
    // meets some key twice.
    const size_t limit = fileSize_ / (size_t{keySize_} + 2) + 1;
    while (r == _success) {
      FUZZ_REQUIRE(keys.empty() || keys.back() < key, "the walk answers keys out of order");
      keys.push_back(key);
      FUZZ_REQUIRE(keys.size() <= limit, "the walk meets more keys than the file holds");
      r = tree_.NextKey(key.data());
    }
    return r != _error;
  }

  // _success when key is in the tree, _fault when not, _error when the tree
  // noticed damage on the way.
  QlnBTree::TQlnBTreeResultState Found(const std::string& key) {
    std::string probe = key;
    const auto r = tree_.FindKey(probe.data());
    if (r == _error) return _error;
    return r == _success && probe == key ? _success : _fault;
  }

  qlnfuzz::Input& input_;
  size_t fileSize_;
  vlFileSystem::TvlOSFileSystem fs_;
  TQlnBTree tree_{&fs_};
  uint16_t keySize_ = 0;
  char user_[QlnBTree::MaxUserSize] = {};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Eight steering bytes (how many keys to insert and which), then the file.
  qlnfuzz::Input input(data, size);
  uint8_t steer[8];
  for (uint8_t& b : steer) b = input.Byte();
  qlnfuzz::WriteFile(qlnfuzz::ScratchFile("fuzz.ind"), input.Rest(), input.RestSize());
  qlnfuzz::Input steering(steer, sizeof steer);
  try {
    Run(steering, input.RestSize()).Go();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    FUZZ_REQUIRE(false, "the B-tree raised an exception instead of answering a result");
  }
  return 0;
}
