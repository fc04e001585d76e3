#include "common/trace_format.h"

#include "common/message_catalogue.h"
#include "common/number_format.h"
#include "common/text.h"

namespace Common {
namespace {

void AppendContinued(WString& out, const WString& text) {
  for (WChar c : text) {
    if (c == u'\n')
      out += u"\n| ";
    else
      out.push_back(c);
  }
}

}  // namespace

WString TraceLevelName(uint32_t level) {
  switch (level & 0xFF) {
    case 1: return CatalogueText(Msg::LevelDebug);
    case 2: return CatalogueText(Msg::LevelInformation);
    case 3: return CatalogueText(Msg::LevelWarning);
    case 4: return CatalogueText(Msg::LevelError);
    case 5: return CatalogueText(Msg::LevelCritical);
    default: return DecimalWText(level & 0xFF);
  }
}

WString TraceParameterText(const TraceParameter& p) {
  switch (p.type) {
    case TraceParameter::kInt32: return WidenBytes(SignedHexText(p.value.i32));
    case TraceParameter::kUInt32: return HexWText(p.value.u32);
    case TraceParameter::kDouble:
    case TraceParameter::kDouble2: return WidenBytes(FixedText(p.value.f64));
    case TraceParameter::kWideText: return p.value.wide != nullptr ? WString(p.value.wide) : WString();
    case TraceParameter::kInt64: return WidenBytes(SignedHexText(p.value.i64));
    case TraceParameter::kUInt64: return HexWText(p.value.u64);
    case TraceParameter::kNarrowText: return p.value.narrow != nullptr ? WidenBytes(p.value.narrow) : WString();
    case TraceParameter::kUInt8: return HexWText(p.value.u8);
    case TraceParameter::kBlob:
    case TraceParameter::kBlob2: {
      if (p.value.blob.size == 0 || p.value.blob.data == nullptr) return WString();
      auto* data = static_cast<const uint8_t*>(p.value.blob.data);
      return WidenBytes(Base64Encode(data, p.value.blob.size));
    }
    default: return WString();
  }
}

WString FormatTraceEvent(uint32_t level, uint32_t module, uint32_t number, const WChar* text) {
  WString out = CatalogueText(Msg::WordEvent);
  out += u' ';
  out += HexWText((static_cast<uint64_t>(module) << 16 | number) & 0xFFFFFFFFu);
  if (text != nullptr && *text != 0) {
    out += u": ";
    AppendContinued(out, text);
  }
  out += u"\n| ";
  out += CatalogueText(Msg::WordTraceLevel);
  out += u": ";
  out += TraceLevelName(level);
  return out;
}

WString FormatTraceEventWithParameters(uint32_t level, uint32_t module, uint32_t number, const WChar* text,
                                       const TraceParameter* parameters, size_t count) {
  WString out = FormatTraceEvent(level, module, number, text);
  for (size_t i = 0; i < count; ++i) {
    out += u"\n| ";
    out += WidenBytes(parameters[i].name != nullptr ? parameters[i].name : "");
    out += u": ";
    AppendContinued(out, TraceParameterText(parameters[i]));
  }
  return out;
}

}  // namespace Common
