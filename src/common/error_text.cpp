// The text form of an error chain.
#include <string>

#include "common/error.h"
#include "common/message_catalogue.h"
#include "common/number_format.h"
#include "common/trace_format.h"

namespace Common {
namespace {

const WChar kContinuation[] = u"\n| ";

// Appends `text` with every line feed continued by a bar and a blank.
void AppendContinued(WString& out, const WString& text) {
  for (WChar c : text) {
    if (c == u'\n')
      out += kContinuation;
    else
      out.push_back(c);
  }
}

WString FieldValue(const ErrorRecord* r, const char* name) {
  if (const WChar* wide = r->kind->GetWideField(r, name)) return WString(wide);
  if (const char* narrow = r->kind->GetAnsiField(r, name)) return WidenBytes(narrow);
  return HexWText(r->kind->GetNumberField(r, name));
}

void AppendRecordBlock(WString& out, const ErrorRecord* r, bool is_top, uint32_t level) {
  if (is_top) {
    out += CatalogueText(Msg::WordError);
  } else {
    out += kContinuation;
    out += CatalogueText(Msg::WordErrorLower);
  }
  out += u' ';
  out += HexWText(r != nullptr ? r->code : 0);
  WString text;
  if (r != nullptr) r->kind->GetText(r, text);
  if (!text.empty()) {
    out += u": ";
    AppendContinued(out, text);
  }
  if (level != Error::kNoLevel) {
    out += kContinuation;
    out += CatalogueText(Msg::WordTraceLevel);
    out += u": ";
    out += TraceLevelName(level);
  }
  out += kContinuation;
  out += CatalogueText(Msg::WordLineInfo);
  out += u": ";
  out += HexWText(r != nullptr ? r->tag : 0);
  if (r == nullptr) return;
  const std::string names = r->kind->GetFieldNames(r);
  if (names.empty()) return;
  size_t start = 0;
  while (true) {
    const size_t comma = names.find(',', start);
    const std::string name = names.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    out += kContinuation;
    out += WidenBytes(name);
    out += u": ";
    AppendContinued(out, FieldValue(r, name.c_str()));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
}

WString ChainText(const Error& error, uint32_t level) {
  const ErrorRecord* top = error.Record();
  WString out;
  AppendRecordBlock(out, top, true, level);
  if (top == nullptr) return out;
  for (const ErrorRecord* cause = top->cause; cause != nullptr && cause->code != 0; cause = cause->cause) {
    out += u"\n|";
    AppendRecordBlock(out, cause, false, Error::kNoLevel);
  }
  return out;
}

}  // namespace

WString Error::RecordToText(const Error& error, bool is_top, uint32_t level) {
  WString out;
  AppendRecordBlock(out, error.Record(), is_top, level);
  return out;
}

WString Error::ToText(const Error& error) {
  if (error.GetCode() == 0) return CatalogueText(Msg::WordSuccess);
  return ChainText(error, kNoLevel);
}

WString Error::ToTextWithLevel(uint32_t level, const Error& error) { return ChainText(error, level); }

}  // namespace Common
