// The two kinds of database a test runs against: a directory of table files
// or one single-file container. One enumeration for every fixture, so that
// test sources compiled together (the test programs are unity builds) that
// use several fixtures name one type.
#pragma once

namespace qlntest {

enum class DbKind { Directory, Container };

}  // namespace qlntest
