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

WString FieldValue(const ErrorFieldView& field) {
  if (field.wide != nullptr) return WString(field.wide);
  if (field.ansi != nullptr) return WidenBytes(field.ansi);
  return HexWText(field.number);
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
  ForEachErrorField(r, [&](const ErrorFieldView& field) {
    out += kContinuation;
    out += WidenBytes(std::string(field.name, field.name_length));
    out += u": ";
    AppendContinued(out, FieldValue(field));
  });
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
