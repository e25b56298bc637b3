// Writers that die: several processes change one container while one of
// them is killed at a random moment; afterwards the container must be sound
// and hold every change that a writer saw committed.
//
// Each writer owns Slots file names in the container's root. It changes
// them in transactions of one to three steps (create with new bytes,
// overwrite a part, cut or extend, rename to a free slot, delete), each
// transaction inside one write access (LockFile ... UnlockFile, then the
// commit step), and logs it to a host file: "B <steps>" before the first
// step, "A" once the commit step has returned. The writer's side runs in
// qln_child ("cfstress"); StressRound below is the side of the test, which
// replays the logs on its model of the files and compares. A transaction
// that its writer began but did not see committed may have happened or
// not, as a whole: the container must show one of the two states.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace qlntest::stress {

constexpr int Slots = 10;
using Model = std::array<std::optional<std::string>, Slots>;

inline std::string SlotName(int writer, int slot) {
  return "w" + std::to_string(writer) + "_" + std::to_string(slot) + ".dat";
}

// The bytes that a step writes: size bytes from a seed.
inline std::string Bytes(size_t size, uint32_t seed) {
  std::string s(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>(x >> 23);
  }
  return s;
}

// One step: 'c' slot size seed | 'p' slot pos size seed | 't' slot size |
// 'r' slot other | 'd' slot.
struct Step {
  char kind = 'c';
  int slot = 0;
  int other = 0;
  int64_t pos = 0;
  int64_t size = 0;
  uint32_t seed = 0;
};

inline std::string Format(const std::vector<Step>& steps) {
  std::ostringstream out;
  for (const Step& s : steps) {
    out << s.kind << ' ' << s.slot;
    switch (s.kind) {
      case 'c': out << ' ' << s.size << ' ' << s.seed; break;
      case 'p': out << ' ' << s.pos << ' ' << s.size << ' ' << s.seed; break;
      case 't': out << ' ' << s.size; break;
      case 'r': out << ' ' << s.other; break;
      default: break;
    }
    out << ' ';
  }
  return out.str();
}

inline std::vector<Step> Parse(const std::string& text) {
  std::vector<Step> steps;
  std::istringstream in(text);
  Step s;
  while (in >> s.kind >> s.slot) {
    switch (s.kind) {
      case 'c': in >> s.size >> s.seed; break;
      case 'p': in >> s.pos >> s.size >> s.seed; break;
      case 't': in >> s.size; break;
      case 'r': in >> s.other; break;
      default: break;
    }
    steps.push_back(s);
  }
  return steps;
}

inline void Apply(Model& model, const Step& s) {
  std::optional<std::string>& file = model[static_cast<size_t>(s.slot)];
  switch (s.kind) {
    case 'c': file = Bytes(static_cast<size_t>(s.size), s.seed); break;
    case 'p': {
      std::string bytes = Bytes(static_cast<size_t>(s.size), s.seed);
      auto pos = static_cast<size_t>(s.pos);
      if (file->size() < pos + bytes.size()) file->resize(pos + bytes.size(), '\0');
      file->replace(pos, bytes.size(), bytes);
      break;
    }
    case 't': file->resize(static_cast<size_t>(s.size), '\0'); break;
    case 'r':
      model[static_cast<size_t>(s.other)] = std::move(file);
      file.reset();
      break;
    default: file.reset(); break;
  }
}

// File sizes: mostly within a page or two, now and then many pages.
inline int64_t RandomSize(std::mt19937& rng) {
  int kind = static_cast<int>(rng() % 10);
  if (kind < 5) return rng() % 3000;
  if (kind < 9) return rng() % 20000;
  return rng() % 70000;
}

// One to three steps that fit the model, applied to it as they are made.
inline std::vector<Step> RandomTransaction(Model& model, std::mt19937& rng) {
  std::vector<Step> steps;
  int count = 1 + static_cast<int>(rng() % 3);
  for (int i = 0; i < count; ++i) {
    Step s;
    s.slot = static_cast<int>(rng() % Slots);
    s.seed = rng();
    const auto& file = model[static_cast<size_t>(s.slot)];
    int choice = static_cast<int>(rng() % 10);
    if (!file || choice < 3) {
      s.kind = 'c';
      s.size = RandomSize(rng);
    } else if (choice < 5) {
      s.kind = 'p';
      s.pos = static_cast<int64_t>(rng() % (file->size() + 1));
      s.size = 1 + RandomSize(rng) / 4;
    } else if (choice < 6) {
      s.kind = 't';
      s.size = RandomSize(rng);
    } else if (choice < 8) {
      auto it = std::find_if(model.begin(), model.end(), [](const auto& f) { return !f.has_value(); });
      if (it == model.end()) {
        s.kind = 'd';
      } else {
        s.kind = 'r';
        s.other = static_cast<int>(it - model.begin());
      }
    } else {
      s.kind = 'd';
    }
    Apply(model, s);
    steps.push_back(s);
  }
  return steps;
}

// What a writer's log says: the transactions it saw committed, and the one
// it began last without seeing it committed (empty when none).
struct Log {
  std::vector<std::vector<Step>> committed;
  std::optional<std::vector<Step>> pending;
};

inline Log ReadLog(const std::string& path) {
  Log log;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("B ", 0) == 0) {
      log.pending = Parse(line.substr(2));
    } else if (line == "A" && log.pending) {
      log.committed.push_back(std::move(*log.pending));
      log.pending.reset();
    }
  }
  return log;
}

}  // namespace qlntest::stress
