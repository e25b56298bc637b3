/*
 * Parses SQL by recursive descent, with one current token and no backtracking, into command
 * objects that own trees of conditions, expressions and functions. ParseFirst or ParseNext enters
 * ParseStatement, which picks the statement's method; clauses then go down from search condition
 * to boolean term, boolean factor, expression, term and factor, and parentheses lead back up. Each
 * method expects its first token to be current and leaves the first token it did not use. Two
 * members are shared on the way: nesting_, which limits recursion, and columnType_, which a
 * command must set before its expressions are parsed because ParseFactor copies it into each
 * factor.
 */
#include "foundation/QlnErrorNumbers.h"
#include "sql/QlnSqlParser.h"

#include <utility>

#include "platform/CodePages.h"
#include "platform/WinPaths.h"

namespace QlnSqlParser {

using namespace QlnSqlLexer;
using namespace QlnSqlCommand;
using QlnSqlExpression::TSqlFunction;
using QlnSqlExpression::TSqlTerm;

// Counts one level of parentheses or function call for its lifetime.
class TSqlParser::TNesting {
 public:
  // When a constructor throws, its destructor does not run, so the count is taken back here before
  // raising. The object must be a named local: a temporary would end the level at once.
  explicit TNesting(TSqlParser& P) : p_(P) {
    if (++p_.nesting_ > MaxNesting) {
      --p_.nesting_;
      p_.RaiseAtToken(QlnErr::ExpressionTooComplex, "");
    }
  }
  ~TNesting() { --p_.nesting_; }
  TNesting(const TNesting&) = delete;
  TNesting& operator=(const TNesting&) = delete;

 private:
  TSqlParser& p_;
};

namespace {

// The size check comes first because size() - 4 would wrap around for a shorter string.
bool EndsWithDat(const std::string& S) {
  return S.size() >= 4 && win::SameName(S.substr(S.size() - 4), ".dat");
}

}  // namespace

// The name is copied before ReadNextToken clears the token text. Keywords have their own token
// kinds, so a word such as ORDER is refused as a name.
std::string TSqlParser::Identifier() {
  if (Token() != sqltIdentifier) UnexpectedToken(sqltIdentifier);
  std::string name = TokenAnsi();
  ReadNextToken();
  return name;
}

// Takes the target table of INSERT, UPDATE and DELETE, quoted or not. The name must survive both
// the conversion to Windows-1252 and ConfinedTableName unchanged: converted back, it has to equal
// the token text, so a name with a lost or altered character is refused instead of reaching a
// different table.
std::string TSqlParser::StatementTable() {
  if (Token() != sqltIdentifier && Token() != sqltString) RaiseAtToken(QlnErr::TableNameExpected, TokenAnsi());
  const std::string name = QlnSqlCommand::ConfinedTableName(TokenAnsi());
  if (name.empty() || rtl::AnsiToWide(name) != TokenText()) RaiseAtToken(QlnErr::TableNameExpected, TokenAnsi());
  ReadNextToken();
  return name;
}

// Starts over on the text and reads the first token, as ParseStatement needs a current one. Empty
// text is an error here, whereas ParseNext answers it with nullptr.
std::unique_ptr<TQlnSqlCommand> TSqlParser::ParseFirst(QlnSession::TQlnSession* Session) {
  Restart();
  nesting_ = 0;
  ReadNextToken();
  return ParseStatement(Session);
}

// Goes on from the token that the previous statement left current, so ParseFirst must have run
// before. nullptr means that no statement is left.
std::unique_ptr<TQlnSqlCommand> TSqlParser::ParseNext(QlnSession::TQlnSession* Session) {
  if (Token() == sqltEndOfStatement) return nullptr;
  return ParseStatement(Session);
}

// Reads a single factor, such as a literal with an optional sign, instead of a statement. Whatever
// follows the factor stays unread and is not checked.
std::unique_ptr<TSqlFactor> TSqlParser::ParseParameter() {
  Restart();
  nesting_ = 0;
  ReadNextToken();
  return ParseFactor();
}

// Consumes the leading keyword or keywords, so the statement methods start at the token after
// them. Control does not return from RaiseAtToken and UnexpectedToken, which is why the error
// branches need no break.
std::unique_ptr<TQlnSqlCommand> TSqlParser::ParseStatement(QlnSession::TQlnSession* Session) {
  std::unique_ptr<TQlnSqlCommand> command;
  switch (Token()) {
    case sqltSelect: ReadNextToken(); command = ParseSelect(Session); break;
    case sqltInsert: ReadNextToken(); command = ParseInsert(Session); break;
    case sqltUpdate: ReadNextToken(); command = ParseUpdate(Session); break;
    case sqltDelete: ReadNextToken(); command = ParseDelete(Session); break;
    case sqltDrop: ReadNextToken(); command = ParseDrop(Session); break;
    case sqltCreate:
      ReadNextToken();
      if (Token() == sqltTable) {
        ReadNextToken();
        command = ParseCreateTable(Session);
      } else if (Token() == sqltIndex) {
        ReadNextToken();
        command = ParseCreateIndex(Session);
      } else {
        UnexpectedToken(sqltTable);
      }
      break;
    case sqltAlter:
      ReadNextToken();
      SkipToken(sqltTable);
      command = ParseAlterTable(Session);
      break;
    default: RaiseAtToken(QlnErr::ExpressionExpected, "select");
  }
  // Reading past the semicolon makes the next statement's first word current for ParseNext.
  // Without a semicolon the text must end here, so two statements need one between them; an empty
  // statement between two semicolons reaches the default case above and raises.
  if (Token() == sqltSemicolon) ReadNextToken();
  else if (Token() != sqltEndOfStatement) UnexpectedToken(sqltEndOfStatement);
  return command;
}

// Called with SELECT already consumed, either for a statement or as the source query of an INSERT.
std::unique_ptr<TQlnSqlSelectCommand> TSqlParser::ParseSelect(QlnSession::TQlnSession* Session) {
  auto command = std::make_unique<TQlnSqlSelectCommand>(Session);
  // Factors of this query must use its own column type callback. The previous one is kept and put
  // back at the end, so that an enclosing INSERT finds its own again.
  const auto outer = std::exchange(columnType_, command->ColumnTypeProc());
  if (Token() == sqltDistinct) {
    command->Distinct = true;
    ReadNextToken();
  }
  // "*" adds no select expression; the command's list simply stays as it was created.
  if (Token() == sqltAsterics) {
    ReadNextToken();
  } else {
    while (true) {
      auto expr = ParseExpression();
      // expr is empty after the move, so the address that identifies the expression for its label
      // is taken first.
      const TQlnSqlExpression* added = expr.get();
      command->AddSelectExpression(std::move(expr));
      // A label needs AS: in "select a b from t" the b is neither a comma nor FROM, and SkipToken
      // below raises.
      if (Token() == sqltAs) {
        ReadNextToken();
        command->AddLabelToSelectExpression(ParseTableOrColumnAlias(), added);
      }
      if (Token() != sqltComma) break;
      ReadNextToken();
    }
  }
  SkipToken(sqltFrom);
  command->AddTableReference(ParseTableReference());
  while (Token() == sqltComma) {
    ReadNextToken();
    command->AddTableReference(ParseTableReference());
  }
  if (Token() == sqltWhere) {
    ReadNextToken();
    command->SetSearchCondition(ParseSearchCondition());
  }
  if (Token() == sqltGroup) {
    ReadNextToken();
    SkipToken(sqltBy);
    // GROUP BY shares the method of ORDER BY, so ASC and DESC are accepted here as well.
    command->AddGroupBySortSpecification(ParseSortSpecification());
    while (Token() == sqltComma) {
      ReadNextToken();
      command->AddGroupBySortSpecification(ParseSortSpecification());
    }
  }
  if (Token() == sqltHaving) {
    ReadNextToken();
    command->SetHavingCondition(ParseSearchCondition());
  }
  if (Token() == sqltOrder) {
    ReadNextToken();
    SkipToken(sqltBy);
    command->AddOrderBySortSpecification(ParseSortSpecification());
    while (Token() == sqltComma) {
      ReadNextToken();
      command->AddOrderBySortSpecification(ParseSortSpecification());
    }
  }
  // Runs after the last clause, when select labels, table aliases and all conditions have been
  // handed to the command.
  command->ReplaceAliases();
  columnType_ = outer;
  return command;
}

// Accepts a column list followed by VALUES or SELECT, and without a column list VALUES with a
// list, VALUES followed by SELECT, or SELECT alone.
std::unique_ptr<TQlnSqlCommand> TSqlParser::ParseInsert(QlnSession::TQlnSession* Session) {
  auto command = std::make_unique<TQlnSqlInsertCommand>(Session);
  columnType_ = command->ColumnTypeProc();
  SkipToken(sqltInto);
  command->TableName = StatementTable();
  // counted is true only if a column list was given. The check comes before each value is parsed,
  // so the error points at the first one too many: with columns (a, b) and values (1, 2, 3) it is
  // raised at the 3.
  const auto values = [&](bool counted) {
    SkipToken(sqltLeftParenthesis);
    while (true) {
      if (counted && command->Values.size() == command->Columns.size()) RaiseAtToken(QlnErr::ValueListTooLong, TokenAnsi());
      command->AddValue(ParseExpression());
      if (Token() != sqltComma) break;
      ReadNextToken();
    }
    SkipToken(sqltRightParenthesis);
  };
  if (Token() == sqltLeftParenthesis) {
    ReadNextToken();
    command->AddColumn(Identifier());
    while (Token() == sqltComma) {
      ReadNextToken();
      command->AddColumn(Identifier());
    }
    SkipToken(sqltRightParenthesis);
    if (Token() == sqltValues) {
      ReadNextToken();
      values(true);
    } else if (Token() == sqltSelect) {
      ReadNextToken();
      // ParseSelect expects SELECT to be consumed already. It sets columnType_ to the query's
      // callback for its duration.
      command->SourceQuery = ParseSelect(Session);
    } else {
      RaiseAtToken(QlnErr::ExpressionExpected, "values");
    }
    return command;
  }
  if (Token() == sqltValues) {
    ReadNextToken();
    if (Token() == sqltSelect) {
      ReadNextToken();
      command->SourceQuery = ParseSelect(Session);
    } else if (Token() == sqltLeftParenthesis) {
      values(false);
    } else {
      UnexpectedToken(sqltLeftParenthesis);
    }
  } else if (Token() == sqltSelect) {
    ReadNextToken();
    command->SourceQuery = ParseSelect(Session);
  } else {
    UnexpectedToken(sqltLeftParenthesis);
  }
  return command;
}

// Columns and expressions are added in turn, so the n-th expression belongs to the n-th column. A
// column is a single name; with "t.a" the dot is met where "=" is required.
std::unique_ptr<TQlnSqlCommand> TSqlParser::ParseUpdate(QlnSession::TQlnSession* Session) {
  auto command = std::make_unique<TQlnSqlUpdateCommand>(Session);
  columnType_ = command->ColumnTypeProc();
  command->TableName = StatementTable();
  SkipToken(sqltSet);
  while (true) {
    if (Token() != sqltIdentifier) RaiseAtToken(QlnErr::UnknownIdentifier, TokenAnsi());
    // The name is taken before ReadNextToken, which clears the token text.
    command->AddColumn(TokenAnsi());
    ReadNextToken();
    SkipToken(sqltEqual);
    command->AddExpression(ParseExpression());
    if (Token() != sqltComma) break;
    ReadNextToken();
  }
  if (Token() == sqltWhere) {
    ReadNextToken();
    command->Where = ParseSearchCondition();
  }
  return command;
}

std::unique_ptr<TQlnSqlCommand> TSqlParser::ParseDelete(QlnSession::TQlnSession* Session) {
  auto command = std::make_unique<TQlnSqlDeleteCommand>(Session);
  columnType_ = command->ColumnTypeProc();
  SkipToken(sqltFrom);
  command->TableName = StatementTable();
  if (Token() == sqltWhere) {
    ReadNextToken();
    command->Where = ParseSearchCondition();
  }
  return command;
}

std::unique_ptr<TQlnSqlCommand> TSqlParser::ParseDrop(QlnSession::TQlnSession* Session) {
  auto command = std::make_unique<TQlnSqlDropCommand>(Session);
  if (Token() == sqltTable) {
    ReadNextToken();
    command->TableName = Identifier();
  } else if (Token() == sqltIndex) {
    // An index is named through its table: "drop index customer.byname" gives the table customer
    // and the index byname.
    ReadNextToken();
    command->TableName = Identifier();
    SkipToken(sqltDot);
    command->IndexName = Identifier();
  }
  return command;
}

// Definitions are read until the right parenthesis is current, either right after a definition or
// after a comma.
std::unique_ptr<TQlnSqlCommand> TSqlParser::ParseCreateTable(QlnSession::TQlnSession* Session) {
  auto command = std::make_unique<TQlnSqlCreateTableCommand>(Session);
  command->TableName = Identifier();
  SkipToken(sqltLeftParenthesis);
  while (Token() != sqltRightParenthesis) {
    command->AddColumnDefinition(ParseColumnDefinition());
    if (Token() == sqltRightParenthesis) break;
    SkipToken(sqltComma);
  }
  // Both ways out of the loop leave the right parenthesis current, so it is consumed without
  // another check.
  ReadNextToken();
  return command;
}

std::unique_ptr<TQlnSqlCommand> TSqlParser::ParseCreateIndex(QlnSession::TQlnSession* Session) {
  auto command = std::make_unique<TQlnSqlCreateIndexCommand>(Session);
  command->IndexName = Identifier();
  SkipToken(sqltOn);
  command->TableName = Identifier();
  SkipToken(sqltLeftParenthesis);
  // The loop runs as long as a column name follows; a comma between two columns is skipped if
  // present but not required.
  while (Token() == sqltIdentifier) {
    command->AddSortSpecification(ParseSortSpecification());
    if (Token() == sqltComma) ReadNextToken();
  }
  SkipToken(sqltRightParenthesis);
  return command;
}

// Each item adds one entry to OldColumnNames and one to NewDefinitions, and the two lists must
// stay the same length. ADD gives an empty old name and a definition, DROP an old name and a null
// definition, MODIFY both, and RENAME an old name and a definition in which only Name is set here.
// Items follow each other without commas: "add a integer drop b".
std::unique_ptr<TQlnSqlCommand> TSqlParser::ParseAlterTable(QlnSession::TQlnSession* Session) {
  auto command = std::make_unique<TQlnSqlAlterTableCommand>(Session);
  command->TableName = QlnSqlCommand::ConfinedTableName(TokenAnsi());
  if (command->TableName.empty() || rtl::AnsiToWide(command->TableName) != TokenText())
    RaiseAtToken(QlnErr::TableNameExpected, TokenAnsi());
  ReadNextToken();
  while (Token() == sqltAdd || Token() == sqltDrop || Token() == sqltModify || Token() == sqltRename) {
    const TSqlTokenType item = Token();
    ReadNextToken();
    if (Token() == sqltColumn) ReadNextToken();
    std::string old;
    std::unique_ptr<TQlnSqlColumnDefinition> def;
    if (item == sqltAdd) {
      if (Token() != sqltIdentifier) UnexpectedToken(sqltIdentifier);
      def = ParseColumnDefinition();
    } else {
      old = Identifier();
      // MODIFY takes the old name and then a whole definition with its own name: "modify a b
      // integer" has the old name a and the new name b.
      if (item == sqltModify) {
        def = ParseColumnDefinition();
      } else if (item == sqltRename) {
        SkipToken(sqltTo);
        def = std::make_unique<TQlnSqlColumnDefinition>();
        def->Name = Identifier();
      }
    }
    command->OldColumnNames.push_back(old);
    command->NewDefinitions.push_back(std::move(def));
  }
  return command;
}

// Reads name, type word, the arguments that type calls for, and an optional NOT NULL.
std::unique_ptr<TQlnSqlColumnDefinition> TSqlParser::ParseColumnDefinition() {
  auto def = std::make_unique<TQlnSqlColumnDefinition>();
  def->Name = Identifier();
  // Type words come from the scanner as identifiers. A keyword in this place is not looked up and
  // counts as no type.
  def->Type = Token() == sqltIdentifier ? FindDataType(TokenAnsi()) : sqlNone;
  if (def->Type == sqlNone) UnexpectedToken(sqltDataType);
  ReadNextToken();
  const auto stringArgument = [this]() {
    if (Token() != sqltString) UnexpectedToken(sqltString);
    std::string text = TokenAnsi();
    ReadNextToken();
    return text;
  };
  switch (def->Type) {
    // The argument in parentheses is optional for this type only; the types below that take one
    // insist on the parenthesis.
    case sqlAutoInc:
      if (Token() == sqltLeftParenthesis) {
        ReadNextToken();
        def->Specification = stringArgument();
        SkipToken(sqltRightParenthesis);
      }
      break;
    case sqlLink:
    case sqlRelation: {
      SkipToken(sqltLeftParenthesis);
      // The test is limited to strings so that another token gets the "<string>" error from
      // stringArgument. Only an empty result refuses the name; Specification keeps the text as
      // written.
      if (Token() == sqltString && QlnSqlCommand::ConfinedTableName(TokenAnsi()).empty())
        RaiseAtToken(QlnErr::TableNameExpected, TokenAnsi());
      def->Specification = stringArgument();
      SkipToken(sqltRightParenthesis);
      break;
    }
    case sqlEnum:
      SkipToken(sqltLeftParenthesis);
      // The values are joined with commas: ('red', 'green') becomes "red,green". The comma in the
      // source is optional.
      while (Token() == sqltString) {
        if (!def->Specification.empty()) def->Specification += ',';
        def->Specification += stringArgument();
        if (Token() == sqltComma) ReadNextToken();
      }
      SkipToken(sqltRightParenthesis);
      break;
    case sqlChar:
    case sqlVarChar:
    case sqlWChar:
    case sqlVarWChar: {
      SkipToken(sqltLeftParenthesis);
      if (Token() != sqltNumber) UnexpectedToken(sqltNumber);
      uint32_t size = 0;
      for (char16_t c : TokenText()) {
        // Checking size before the multiplication keeps the result at 65539 or less, and the check
        // after the loop refuses 65536 to 65539. For 99999 the fifth digit finds 9999 and raises.
        // A number token may hold ".", ":" or "_", which the digit test refuses.
        if (c < u'0' || c > u'9' || size > 6553) RaiseAtToken(QlnErr::InvalidNumber, TokenAnsi());
        size = size * 10 + (c - u'0');
      }
      if (size > 65535) RaiseAtToken(QlnErr::InvalidNumber, TokenAnsi());
      def->Size = static_cast<uint16_t>(size);
      ReadNextToken();
      SkipToken(sqltRightParenthesis);
      break;
    }
    case sqlDouble:
      // PRECISION is accepted after each word that maps to sqlDouble, so FLOAT PRECISION parses
      // like DOUBLE PRECISION.
      if (Token() == sqltPrecision) ReadNextToken();
      break;
    default: break;
  }
  if (Token() == sqltNot) {
    ReadNextToken();
    SkipToken(sqltNull);
    def->Nullable = false;
  }
  return def;
}

// Builds a tree that grows to the left: for "a join b on x join c on y" the node of c has the join
// of a and b as its Left. Only the left side can be a parenthesized join; the right side of a join
// is a single table.
std::unique_ptr<TQlnSqlTableReference> TSqlParser::ParseTableReference() {
  std::unique_ptr<TQlnSqlTableReference> ref;
  const auto single = [this]() {
    auto table = std::make_unique<TQlnSqlTableReference>();
    table->TableName = ParseTableName();
    if (Token() == sqltAs) {
      ReadNextToken();
      // LEFT, JOIN and the other join words are keywords, not identifiers, so a join after the
      // table name is not mistaken for an alias.
      table->Alias = ParseTableOrColumnAlias();
    } else if (Token() == sqltIdentifier) {
      table->Alias = ParseTableOrColumnAlias();
    }
    // Later code can rely on an alias being set, the table name standing in for a missing one.
    if (table->Alias.empty()) table->Alias = table->TableName;
    return table;
  };
  if (Token() == sqltLeftParenthesis) {
    TNesting nesting(*this);
    ReadNextToken();
    ref = ParseTableReference();
    SkipToken(sqltRightParenthesis);
  } else {
    ref = single();
  }
  // n joins connect n + 1 tables, so a chain that starts with a single table reaches MaxTables
  // tables after MaxTables - 1 joins, and the next join raises.
  int joins = 0;
  while (Token() == sqltJoin || Token() == sqltInner || Token() == sqltLeft || Token() == sqltRight ||
         Token() == sqltFull) {
    // A session holds at most 62 tables; the join tree is walked recursively.
    if (++joins >= MaxTables) RaiseAtToken(QlnErr::TooManyOpenTables, "");
    auto join = std::make_unique<TQlnSqlTableReference>();
    join->IsJoin = true;
    switch (Token()) {
      case sqltLeft: join->JoinType = tjtLeftOuterJoin; break;
      case sqltRight: join->JoinType = tjtRightOuterJoin; break;
      case sqltFull: join->JoinType = tjtFullOuterJoin; break;
      default: join->JoinType = tjtInnerJoin; break;
    }
    // JOIN alone means an inner join. OUTER is optional after LEFT, RIGHT and FULL, but after
    // INNER it fails at SkipToken.
    if (Token() != sqltJoin) {
      const bool outer = Token() != sqltInner;
      ReadNextToken();
      if (outer && Token() == sqltOuter) ReadNextToken();
    }
    SkipToken(sqltJoin);
    if (Token() == sqltLeftParenthesis) RaiseAtToken(QlnErr::TableNameExpected, TokenAnsi());
    join->Right = single();
    // Each join must have its ON before the next one starts; "a join b join c on x" is refused
    // here.
    if (Token() == sqltJoin || Token() == sqltInner || Token() == sqltLeft || Token() == sqltRight ||
        Token() == sqltFull) {
      RaiseAtToken(QlnErr::TableNameExpected, TokenAnsi());
    }
    SkipToken(sqltOn);
    join->OnCondition = ParseSearchCondition();
    // The tree so far becomes the left child before its names are read through Left. TableName and
    // Alias of a join node are thereby those of the leftmost table.
    join->Left = std::move(ref);
    join->TableName = join->Left->TableName;
    join->Alias = join->Left->Alias;
    ref = std::move(join);
  }
  return ref;
}

// Both customer.dat and "customer.dat" give customer. Unquoted, the extension arrives as a dot and
// the keyword DAT, and anything else after the dot is refused; quoted, it is cut off the text.
std::string TSqlParser::ParseTableName() {
  if (Token() == sqltIdentifier) {
    std::string name = TokenAnsi();
    ReadNextToken();
    if (Token() == sqltDot) {
      ReadNextToken();
      SkipToken(sqltDat);
    }
    return name;
  }
  if (Token() != sqltString) RaiseAtToken(QlnErr::TableNameExpected, TokenAnsi());
  std::string name = TokenAnsi();
  if (EndsWithDat(name)) name.resize(name.size() - 4);
  const std::string confined = QlnSqlCommand::ConfinedTableName(name);
  // The token text is compared with its own round trip, not with confined, because the extension
  // may have been cut. This refuses characters that Windows-1252 cannot hold.
  if (confined.empty() || rtl::AnsiToWide(TokenAnsi()) != TokenText()) RaiseAtToken(QlnErr::TableNameExpected, TokenAnsi());
  ReadNextToken();
  return confined;
}

// Joins dotted names into one string and drops white space around the dots: "a . b" becomes "a.b".
std::string TSqlParser::ParseTableOrColumnAlias() {
  if (Token() != sqltIdentifier) RaiseAtToken(QlnErr::UnknownIdentifier, TokenAnsi());
  std::string alias = TokenAnsi();
  ReadNextToken();
  while (Token() == sqltDot) {
    ReadNextToken();
    if (Token() != sqltIdentifier) RaiseAtToken(QlnErr::UnknownIdentifier, TokenAnsi());
    alias += '.';
    alias += TokenAnsi();
    ReadNextToken();
  }
  return alias;
}

// Reads a column with at most one qualifier and an optional direction. ASC is only consumed;
// Ascending keeps its initial value unless DESC follows.
std::unique_ptr<TSqlSortSpecification> TSqlParser::ParseSortSpecification() {
  auto spec = std::make_unique<TSqlSortSpecification>();
  spec->ColumnName = Identifier();
  if (Token() == sqltDot) {
    ReadNextToken();
    spec->ColumnName += "." + Identifier();
  }
  if (Token() == sqltDesc) {
    spec->Ascending = false;
    ReadNextToken();
  } else if (Token() == sqltAsc) {
    ReadNextToken();
  }
  return spec;
}

// Terms are joined by OR, and the factors inside a term by AND, so AND binds tighter: "a = 1 or b
// = 2 and c = 3" has two terms, the second with two factors.
std::unique_ptr<TSqlSearchCondition> TSqlParser::ParseSearchCondition() {
  auto cond = std::make_unique<TSqlSearchCondition>();
  cond->Terms.push_back(ParseBooleanTerm());
  while (Token() == sqltOr) {
    ReadNextToken();
    cond->Terms.push_back(ParseBooleanTerm());
  }
  return cond;
}

std::unique_ptr<TSqlBooleanTerm> TSqlParser::ParseBooleanTerm() {
  auto term = std::make_unique<TSqlBooleanTerm>();
  term->Factors.push_back(ParseBooleanFactor());
  while (Token() == sqltAnd) {
    ReadNextToken();
    term->Factors.push_back(ParseBooleanFactor());
  }
  return term;
}

// Reads one comparison or a parenthesized condition, either with NOT in front. NOT is not accepted
// between operand and operator: "not a like 'x'" parses, "a not like 'x'" ends in the default
// case.
std::unique_ptr<TSqlBooleanFactor> TSqlParser::ParseBooleanFactor() {
  auto factor = std::make_unique<TSqlBooleanFactor>();
  if (Token() == sqltNot) {
    factor->Negated = true;
    ReadNextToken();
  }
  // A parenthesis at this place is taken as a condition, not as arithmetic. "2 < (a + 1)" parses,
  // because the right side goes through ParseExpression, while "(a + 1) > 2" raises at the right
  // parenthesis, where a comparison is still missing.
  if (Token() == sqltLeftParenthesis) {
    TNesting nesting(*this);
    ReadNextToken();
    factor->Condition = ParseSearchCondition();
    SkipToken(sqltRightParenthesis);
    return factor;
  }
  factor->Left = ParseExpression();
  switch (Token()) {
    case sqltIs:
      ReadNextToken();
      factor->Operator = "IS NULL";
      if (Token() == sqltNot) {
        factor->Operator = "IS NOT NULL";
        ReadNextToken();
      }
      SkipToken(sqltNull);
      return factor;
    case sqltBetween:
      ReadNextToken();
      factor->Operator = "BETWEEN";
      factor->Lower = ParseExpression();
      // ParseExpression stops at AND, so the first AND is taken here as part of BETWEEN. In "a
      // between 1 and 5 and b = 2" only the second one reaches ParseBooleanTerm.
      SkipToken(sqltAnd);
      factor->Right = ParseExpression();
      return factor;
    case sqltEqual: factor->Operator = "="; break;
    case sqltEqualOrGreater: factor->Operator = ">="; break;
    case sqltEqualOrLess: factor->Operator = "<="; break;
    case sqltGreater: factor->Operator = ">"; break;
    case sqltLess: factor->Operator = "<"; break;
    case sqltLike: factor->Operator = "LIKE"; break;
    case sqltNotEqual: factor->Operator = "<>"; break;
    default: RaiseAtToken(QlnErr::UnknownIdentifier, TokenAnsi());
  }
  ReadNextToken();
  factor->Right = ParseExpression();
  // An unsigned parameter that is the whole pattern is marked, so that its factor is known to hold
  // a LIKE pattern.
  if (TSqlFactor* pattern = factor->Right->SingleFactor();
      factor->Operator == "LIKE" && pattern != nullptr && pattern->GetIsParam() &&
      pattern->Sign == QlnSqlExpression::sfsNone)
    pattern->LikePattern = true;
  return factor;
}

// Keeps the operands in source order for evaluation from the left: "a - b + c" is First a, then b
// with minus set and c without. "||" arrives as sqltPlus and joins the same chain.
std::unique_ptr<TQlnSqlExpression> TSqlParser::ParseExpression() {
  auto expr = std::make_unique<TQlnSqlExpression>();
  expr->First = ParseTerm();
  while (Token() == sqltPlus || Token() == sqltMinus) {
    const bool minus = Token() == sqltMinus;
    ReadNextToken();
    expr->Rest.push_back({minus, ParseTerm()});
  }
  return expr;
}

// The flag in Rest is true for "*" and false for "/": "a * b / c" is First a, then b with true and
// c with false.
std::unique_ptr<TSqlTerm> TSqlParser::ParseTerm() {
  auto term = std::make_unique<TSqlTerm>();
  term->First = ParseFactor();
  while (Token() == sqltAsterics || Token() == sqltDivisor) {
    const bool multiply = Token() == sqltAsterics;
    ReadNextToken();
    term->Rest.push_back({multiply, ParseFactor()});
  }
  return term;
}

// Reads one operand with at most one sign in front; a second sign falls to the default case.
// Number tokens have no sign, so "5 - -3" is a subtraction whose right factor carries sfsMinus.
std::unique_ptr<TSqlFactor> TSqlParser::ParseFactor() {
  auto factor = std::make_unique<TSqlFactor>();
  factor->ColumnTypeProc = columnType_;
  // "||" has the same token kind as "+", so the text is compared to keep it from passing as a
  // sign.
  if (Token() == sqltPlus && TokenText() == u"+") {
    factor->Sign = QlnSqlExpression::sfsPlus;
    ReadNextToken();
  } else if (Token() == sqltMinus) {
    factor->Sign = QlnSqlExpression::sfsMinus;
    ReadNextToken();
  }
  switch (Token()) {
    case sqltLeftParenthesis: {
      TNesting nesting(*this);
      ReadNextToken();
      factor->SubExpression = ParseExpression();
      SkipToken(sqltRightParenthesis);
      return factor;
    }
    case sqltParameter:
      factor->ParamName = TokenAnsi();
      ReadNextToken();
      return factor;
    case sqltNull:
      factor->HasValue = true;
      factor->Text = TokenText();
      factor->ColumnType = QlnSqlExpression::ctNullValue;
      ReadNextToken();
      return factor;
    case sqltNumber:
      // The scanner also makes one number token of spellings such as 12:30:00, so IsNumberText
      // decides here what is valid.
      if (!QlnSqlExpression::IsNumberText(TokenText())) RaiseAtToken(QlnErr::InvalidNumber, TokenAnsi());
      factor->HasValue = true;
      factor->Text = TokenText();
      // This is the column type that SqlTypeToColumnType gives for sqlDouble; whole numbers get it
      // too. The 1 of strings and the 5 of TRUE and FALSE match sqlChar and sqlBoolean in the same
      // table.
      factor->ColumnType = 3;
      ReadNextToken();
      return factor;
    case sqltString:
      factor->HasValue = true;
      factor->Text = TokenText();
      factor->ColumnType = 1;
      ReadNextToken();
      return factor;
    case sqltTrue:
    case sqltFalse:
      factor->HasValue = true;
      factor->Text = TokenText();
      factor->ColumnType = 5;
      ReadNextToken();
      return factor;
    case sqltIdentifier:
      // Function words win over column names: an unqualified column called len is read as a
      // function and needs a parenthesis. Qualified as t.len it is a column, because Identifier
      // takes the word after the dot.
      if (FindFunction(TokenAnsi()) != sftNone) {
        factor->Function = ParseFunction();
        return factor;
      }
      factor->ColumnName = TokenAnsi();
      ReadNextToken();
      if (Token() == sqltDot) {
        ReadNextToken();
        factor->ColumnName += "." + Identifier();
      }
      return factor;
    default: UnexpectedToken(sqltIdentifier);
  }
}

// Entered with the function word still current. The three special forms read past it themselves,
// so it must not be consumed before the switch; the general form below takes exactly one argument,
// or "*" for COUNT.
std::unique_ptr<TSqlFunction> TSqlParser::ParseFunction() {
  TNesting nesting(*this);
  const std::string word = TokenAnsi();
  const TFunctionId id = FindFunction(word);
  switch (id) {
    case sftExtract: return ParseFunctionExtract();
    case sftSubString: return ParseFunctionSubString();
    case sftTrim: return ParseFunctionTrim();
    case sftCast: RaiseAtToken(QlnErr::UnknownIdentifier, word);
    default: break;
  }
  auto function = std::make_unique<TSqlFunction>();
  function->Function = id;
  ReadNextToken();
  SkipToken(sqltLeftParenthesis);
  if (id == sftCount && Token() == sqltAsterics) {
    function->CountAll = true;
    ReadNextToken();
  } else {
    function->AddArgument(ParseExpression());
  }
  SkipToken(sqltRightParenthesis);
  return function;
}

std::unique_ptr<TSqlFunction> TSqlParser::ParseFunctionExtract() {
  ReadNextToken();
  SkipToken(sqltLeftParenthesis);
  if (Token() != sqltIdentifier) UnexpectedToken(sqltIdentifier);
  static constexpr std::pair<std::string_view, TFunctionId> parts[] = {
      {"YEAR", sftExtractYear},     {"MONTH", sftExtractMonth},   {"DAY", sftExtractDay},
      {"WEEKDAYNAME", sftExtractWeekDayName}, {"WEEK", sftExtractWeek}, {"HOUR", sftExtractHour},
      {"MINUTE", sftExtractMinute}, {"SECOND", sftExtractSecond},
  };
  auto function = std::make_unique<TSqlFunction>();
  // The words are distinct, so at most one row matches; if none does, Function is still sftNone
  // and the word is reported.
  for (const auto& [name, id] : parts)
    if (win::SameName(TokenAnsi(), name)) function->Function = id;
  if (function->Function == sftNone) RaiseAtToken(QlnErr::UnknownIdentifier, TokenAnsi());
  ReadNextToken();
  SkipToken(sqltFrom);
  function->AddArgument(ParseExpression());
  SkipToken(sqltRightParenthesis);
  return function;
}

// The arguments are the text, the start and, after FOR, the length, separated by words and not
// commas: "substring(s from 2 for 3)" has three arguments, "substring(s from 2)" two.
std::unique_ptr<TSqlFunction> TSqlParser::ParseFunctionSubString() {
  ReadNextToken();
  SkipToken(sqltLeftParenthesis);
  auto function = std::make_unique<TSqlFunction>();
  function->Function = sftSubString;
  function->AddArgument(ParseExpression());
  SkipToken(sqltFrom);
  function->AddArgument(ParseExpression());
  if (Token() == sqltFor) {
    ReadNextToken();
    function->AddArgument(ParseExpression());
  } else if (Token() != sqltRightParenthesis) {
    UnexpectedToken(sqltFor);
  }
  SkipToken(sqltRightParenthesis);
  return function;
}

// The first argument holds the characters to trim and the second the text, whatever was left out
// in the source. Both "trim(name)" and a mode word other than LEADING, TRAILING or BOTH raise,
// since an identifier here must be a mode.
std::unique_ptr<TSqlFunction> TSqlParser::ParseFunctionTrim() {
  ReadNextToken();
  SkipToken(sqltLeftParenthesis);
  auto function = std::make_unique<TSqlFunction>();
  function->Function = sftTrimBoth;
  if (Token() == sqltIdentifier) {
    const std::string mode = TokenAnsi();
    if (win::SameName(mode, "LEADING")) function->Function = sftTrimLeading;
    else if (win::SameName(mode, "TRAILING")) function->Function = sftTrimTrailing;
    else if (!win::SameName(mode, "BOTH")) UnexpectedToken(sqltFrom);
    ReadNextToken();
  }
  if (Token() == sqltString) {
    function->AddArgument(ParseExpression());
  } else if (Token() == sqltFrom) {
    // With no string before FROM, the literal ' ' is built by hand in the shape ParseExpression
    // would give it: an expression with one term with one string factor. So "trim(leading from
    // name)" yields the same two arguments as "trim(leading ' ' from name)".
    auto blank = std::make_unique<TQlnSqlExpression>();
    blank->First = std::make_unique<TSqlTerm>();
    blank->First->First = std::make_unique<TSqlFactor>();
    blank->First->First->HasValue = true;
    blank->First->First->Text.assign(1, u' ');
    blank->First->First->ColumnType = 1;
    function->AddArgument(std::move(blank));
  } else {
    UnexpectedToken(sqltString);
  }
  SkipToken(sqltFrom);
  function->AddArgument(ParseExpression());
  SkipToken(sqltRightParenthesis);
  return function;
}

}  // namespace QlnSqlParser
