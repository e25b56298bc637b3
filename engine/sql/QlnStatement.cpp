// The statement's text, preparation and execution plans.
#include "sql/QlnStatement.h"

#include <utility>

#include "foundation/QlnCommon.h"
#include "sql/QlnSqlParser.h"

namespace QlnStatement {

using QlnSqlLexer::ESqlParser;

TQlnTempTableBrowser::TQlnTempTableBrowser(QlnSession::TQlnSession* session, TQlnRltnIdx rltnIdx)
    : TQlnBrowser(0, session, rltnIdx) {}

TQlnTempTableBrowser::~TQlnTempTableBrowser() = default;

TQlnStatement::TQlnStatement(QlnSession::TQlnSession* session)
    : TStatement(session->GetHandle()), session_(session) {}

TQlnStatement::~TQlnStatement() = default;

int16_t TQlnStatement::SetText(const std::u16string& Text) {
  commands_.clear();
  plans_.clear();
  prepared_ = false;
  try {
    QlnSqlParser::TSqlParser parser(Text);
    for (auto command = parser.ParseFirst(session_); command != nullptr; command = parser.ParseNext(session_)) {
      commands_.push_back(std::move(command));
      plans_.emplace_back();
    }
    return 0;
  } catch (const ESqlParser& e) {
    errorRow_ = e.Row;
    errorColumn_ = e.Column;
    session_->Services->SetLastError(e.ErrorId, e.Token);
    return ErrSqlSyntax;
  } catch (...) {
    return Failed();
  }
}

void TQlnStatement::Unprepare() {
  for (auto& plan : plans_) plan.reset();
  prepared_ = false;
}

void TQlnStatement::ClearParams() {
  for (auto& command : commands_) command->ClearParameterValues();
}

void TQlnStatement::SetParamValue(const char16_t* Name, const char16_t* Value, int32_t Size, int16_t DataType) {
  if (Name == nullptr || Value == nullptr) return;
  std::string name;
  for (const char16_t* p = Name; *p != 0; ++p) name.push_back(*p < 0x80 ? static_cast<char>(*p) : '?');
  for (auto& command : commands_) command->SetParameter(name, Value, Size, static_cast<uint8_t>(DataType));
}

std::unique_ptr<QlnCursor::TQlnCursor> TQlnStatement::DetachResultCursor() { return std::move(resultCursor_); }

int16_t TQlnStatement::Failed() {
  try {
    throw;
  } catch (const QlnCommon::EQlnEngine& e) {
    session_->Services->SetLastError(static_cast<int16_t>(-e.ErrorCode), e.ErrorArg);
  } catch (const std::exception& e) {
    session_->Services->SetLastError(QlnEng::EngineErrException, "");
    session_->Services->LastErrorText = e.what();
  } catch (...) {
    session_->Services->SetLastError(QlnEng::EngineErrException, "");
  }
  return ErrUnspecified;
}

}  // namespace QlnStatement
