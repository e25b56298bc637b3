// The viewer's program holds one copy of the data-access framework: the one
// the components' shared library carries. A second copy linked into the
// program would give it classes and statics of its own beside the
// library's.
#include <dlfcn.h>
#include <unistd.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <typeinfo>

#include "QlnDataSetFieldDefs.h"
#include "platform/data/DataSet.h"
#include "platform/gui/DbGrids.h"

namespace {

using testing::HasSubstr;

// The file of the loaded object that holds address.
std::string ObjectFileOf(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return "(none)";
  return info.dli_fname;
}

TEST(OneFramework, ClassesAndStaticsOfTheFrameworkAreTheComponentsLibrarys) {
  // A static of the framework as this program reaches it, and as the
  // components reached it when they made their own class description.
  const data::TClassInfo& here = data::TOwnedCollection::StaticClass();
  EXPECT_EQ(&here, QlnDataSet::TQlnFieldDefs::StaticClass().Parent);
  EXPECT_THAT(ObjectFileOf(&here), HasSubstr("libquillon_components.so"));
  EXPECT_THAT(ObjectFileOf(&typeid(data::TDataSet)), HasSubstr("libquillon_components.so"));
  EXPECT_THAT(ObjectFileOf(&typeid(data::TDataLink)), HasSubstr("libquillon_components.so"));
  // The GUI layer's grid is a link of that framework.
  gui::DataLinkBridge bridge;
  data::TDataLink* link = &bridge;
  EXPECT_NE(dynamic_cast<gui::DataLinkBridge*>(link), nullptr);
}

TEST(OneFramework, TheProgramDefinesNoFrameworkCodeOfItsOwn) {
  // Strong definitions (code, data) of the framework's namespace in the
  // program file itself; inline functions and templates are weak and may
  // be there.
  char program[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", program, sizeof program - 1), 0);
  std::string command = std::string(QLN_NM) + " --defined-only -C '" + program + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  ASSERT_NE(pipe, nullptr);
  char line[4096];
  int symbols = 0;
  std::string own;
  while (fgets(line, sizeof line, pipe.get()) != nullptr) {
    ++symbols;
    std::string text(line);
    // "<address> <kind> <name>"
    size_t kind = text.find(' ');
    if (kind == std::string::npos || kind + 3 > text.size()) continue;
    char k = text[kind + 1];
    std::string name = text.substr(kind + 3);
    bool strong = k == 'T' || k == 'D' || k == 'B' || k == 'R';
    // The symbol's own name, without its parameter list: a function of the
    // program that takes a framework type is the program's own code.
    const std::string head = name.substr(0, name.find('('));
    bool framework = head.rfind("data::", 0) == 0 || head.find(" data::") != std::string::npos ||
                     head.rfind("typeinfo for data::", 0) == 0 || head.rfind("vtable for data::", 0) == 0;
    if (strong && framework && own.size() < 2000) own += name;
  }
  EXPECT_GT(symbols, 1000);  // the listing worked
  EXPECT_EQ(own, "");
}

}  // namespace
