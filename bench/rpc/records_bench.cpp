// What the records of the remote interfaces cost on the wire: a reply body holding a service's
// schema of 1,000 interface descriptions and an access control list of 1,000 method and 1,000
// command exclusions, written and read back into the records. The peer writes the same elements
// with libxml2's text writer and reads them back with libxml2's parser into the same records; the
// project's reader also reads the peer's packet (checked), so both write the same thing.
// Counters: project_us, peer_us (one write and read each), ratio = project_us / peer_us.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlwriter.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "binding/access_control_list.h"
#include "binding/arguments.h"
#include "binding/interface_info.h"
#include "binding/marshalling.h"
#include "serialization/xml_packet.h"

namespace {

using Clock = std::chrono::steady_clock;
using Serialization::EntryInfo;
using Schema = std::vector<ServiceManagement::InterfaceInfo>;

constexpr int kCount = 1000;

Schema MakeSchema() {
  Schema schema;
  for (uint32_t i = 0; i < kCount; ++i) schema.push_back({i, 2 + i % 3, 1, i * 7});
  return schema;
}

Core::AccessControlList MakeAcl() {
  Core::AccessControlList acl;
  acl.AllowMethodCalls = true;
  for (int i = 0; i < kCount; ++i) {
    acl.MethodExclusions.insert({"Interface" + std::to_string(i % 37), "Method" + std::to_string(i)});
    uint8_t bytes[16] = {};
    std::memcpy(bytes, &i, sizeof i);
    acl.CommandExclusions.insert(Common::Guid::FromBytes(bytes));
  }
  return acl;
}

// The project: write the reply body, read it back.
void ProjectRoundTrip(const Schema& schema, const Core::AccessControlList& acl, Schema& schema_out,
                      Core::AccessControlList& acl_out, std::vector<uint8_t>& bytes) {
  auto writer = Serialization::XMLPacketSerializer::Create(3, 0);
  writer->SetVersion(3);
  writer->BeginEntry(EntryInfo("reply"));
  Binding::WriteArgument(*writer, EntryInfo("schema"), schema);
  Binding::WriteArgument(*writer, EntryInfo("acl"), acl);
  writer->EndEntry(EntryInfo("reply"));
  writer->Finish(bytes);
  auto reader = Serialization::XMLPacketDeserializer::Create(bytes.data(), bytes.size(), 3);
  reader->BeginEntry(EntryInfo("reply"));
  Binding::ReadArgument(*reader, EntryInfo("schema"), schema_out);
  Binding::ReadArgument(*reader, EntryInfo("acl"), acl_out);
}

void Element(xmlTextWriterPtr w, const char* name, const std::string& text) {
  xmlTextWriterWriteElement(w, BAD_CAST name, BAD_CAST text.c_str());
}

// The peer: the same elements with libxml2's text writer, read back with its parser.
void PeerRoundTrip(const Schema& schema, const Core::AccessControlList& acl, Schema& schema_out,
                   Core::AccessControlList& acl_out, std::string& text) {
  xmlBufferPtr buffer = xmlBufferCreate();
  xmlTextWriterPtr w = xmlNewTextWriterMemory(buffer, 0);
  xmlTextWriterStartDocument(w, nullptr, "UTF-8", nullptr);
  xmlTextWriterStartElement(w, BAD_CAST "XML_SERIALIZER");
  xmlTextWriterStartElement(w, BAD_CAST "reply");
  xmlTextWriterStartElement(w, BAD_CAST "schema");
  xmlTextWriterStartElement(w, BAD_CAST "vector");
  for (const auto& info : schema) {
    xmlTextWriterStartElement(w, BAD_CAST "item");
    Element(w, "ID", std::to_string(info.ID));
    Element(w, "Version", std::to_string(info.Version));
    Element(w, "MinVersion", std::to_string(info.MinVersion));
    Element(w, "Features", std::to_string(info.Features));
    xmlTextWriterStartElement(w, BAD_CAST "traits");
    xmlTextWriterStartElement(w, BAD_CAST "trait");
    xmlTextWriterWriteAttribute(w, BAD_CAST "name", BAD_CAST "Is");
    xmlTextWriterWriteAttribute(w, BAD_CAST "type", BAD_CAST "StringValue");
    xmlTextWriterWriteString(w, BAD_CAST "ServiceManagement::InterfaceInfo");
    xmlTextWriterEndElement(w);
    xmlTextWriterEndElement(w);
    xmlTextWriterEndElement(w);
  }
  xmlTextWriterEndElement(w);
  xmlTextWriterEndElement(w);
  xmlTextWriterStartElement(w, BAD_CAST "acl");
  Element(w, "AllowMethodCalls", acl.AllowMethodCalls ? "1" : "0");
  xmlTextWriterStartElement(w, BAD_CAST "MethodExclusions");
  xmlTextWriterStartElement(w, BAD_CAST "set");
  for (const auto& pair : acl.MethodExclusions) {
    xmlTextWriterStartElement(w, BAD_CAST "item");
    Element(w, "first", pair.first);
    Element(w, "second", pair.second);
    xmlTextWriterEndElement(w);
  }
  xmlTextWriterEndElement(w);
  xmlTextWriterEndElement(w);
  Element(w, "AllowCommands", acl.AllowCommands ? "1" : "0");
  xmlTextWriterStartElement(w, BAD_CAST "CommandExclusions");
  xmlTextWriterStartElement(w, BAD_CAST "set");
  for (const auto& guid : acl.CommandExclusions) Element(w, "item", Common::Guid::ToString(guid));
  xmlTextWriterEndDocument(w);
  xmlFreeTextWriter(w);
  text.assign(reinterpret_cast<const char*>(xmlBufferContent(buffer)), xmlBufferLength(buffer));
  xmlBufferFree(buffer);

  xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, 0);
  auto child = [](xmlNodePtr node, const char* name) {
    for (xmlNodePtr c = node->children; c != nullptr; c = c->next)
      if (c->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(c->name), name) == 0) return c;
    throw std::runtime_error(name);
  };
  auto content = [](xmlNodePtr node) {
    xmlChar* value = xmlNodeGetContent(node);
    std::string out(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return out;
  };
  xmlNodePtr reply = child(xmlDocGetRootElement(doc), "reply");
  schema_out.clear();
  for (xmlNodePtr item = child(child(reply, "schema"), "vector")->children; item != nullptr; item = item->next) {
    if (item->type != XML_ELEMENT_NODE) continue;
    ServiceManagement::InterfaceInfo info;
    info.ID = static_cast<uint32_t>(std::stoul(content(child(item, "ID"))));
    info.Version = static_cast<uint32_t>(std::stoul(content(child(item, "Version"))));
    info.MinVersion = static_cast<uint32_t>(std::stoul(content(child(item, "MinVersion"))));
    info.Features = static_cast<uint32_t>(std::stoul(content(child(item, "Features"))));
    schema_out.push_back(info);
  }
  xmlNodePtr acl_node = child(reply, "acl");
  acl_out = Core::AccessControlList();
  acl_out.AllowMethodCalls = content(child(acl_node, "AllowMethodCalls")) == "1";
  for (xmlNodePtr item = child(child(acl_node, "MethodExclusions"), "set")->children; item != nullptr;
       item = item->next) {
    if (item->type == XML_ELEMENT_NODE)
      acl_out.MethodExclusions.insert({content(child(item, "first")), content(child(item, "second"))});
  }
  acl_out.AllowCommands = content(child(acl_node, "AllowCommands")) == "1";
  for (xmlNodePtr item = child(child(acl_node, "CommandExclusions"), "set")->children; item != nullptr;
       item = item->next) {
    if (item->type != XML_ELEMENT_NODE) continue;
    acl_out.CommandExclusions.insert(Common::TextToGuid(content(item)));
  }
  xmlFreeDoc(doc);
}

bool Same(const Schema& a, const Schema& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].ID != b[i].ID || a[i].Version != b[i].Version || a[i].MinVersion != b[i].MinVersion ||
        a[i].Features != b[i].Features)
      return false;
  return true;
}

bool Same(const Core::AccessControlList& a, const Core::AccessControlList& b) {
  return a.AllowMethodCalls == b.AllowMethodCalls && a.AllowCommands == b.AllowCommands &&
         a.MethodExclusions == b.MethodExclusions && a.CommandExclusions == b.CommandExclusions;
}

void BM_SchemaAndAclReplies(benchmark::State& state) {
  const Schema schema = MakeSchema();
  const Core::AccessControlList acl = MakeAcl();
  double project = 0, peer = 0;
  for (auto _ : state) {
    Schema schema_out, peer_schema;
    Core::AccessControlList acl_out, peer_acl;
    std::vector<uint8_t> bytes;
    std::string text;
    const auto t0 = Clock::now();
    ProjectRoundTrip(schema, acl, schema_out, acl_out, bytes);
    const auto t1 = Clock::now();
    PeerRoundTrip(schema, acl, peer_schema, peer_acl, text);
    const auto t2 = Clock::now();
    project += std::chrono::duration<double, std::micro>(t1 - t0).count();
    peer += std::chrono::duration<double, std::micro>(t2 - t1).count();
    if (!Same(schema_out, schema) || !Same(acl_out, acl) || !Same(peer_schema, schema) || !Same(peer_acl, acl))
      state.SkipWithError("a round trip lost data");
    // The project's reader reads the peer's packet.
    auto reader = Serialization::XMLPacketDeserializer::Create(reinterpret_cast<const uint8_t*>(text.data()),
                                                                text.size(), 3);
    Schema from_peer;
    Core::AccessControlList acl_from_peer;
    reader->BeginEntry(EntryInfo("reply"));
    Binding::ReadArgument(*reader, EntryInfo("schema"), from_peer);
    Binding::ReadArgument(*reader, EntryInfo("acl"), acl_from_peer);
    if (!Same(from_peer, schema) || !Same(acl_from_peer, acl)) state.SkipWithError("the peer's packet reads apart");
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["project_us"] = project / n;
  state.counters["peer_us"] = peer / n;
  state.counters["ratio"] = project / peer;
}
BENCHMARK(BM_SchemaAndAclReplies)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
