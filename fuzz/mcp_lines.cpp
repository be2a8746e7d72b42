// Request lines of an MCP client, read by the server from its input: any
// bytes, split into lines. The server never fails on what a line holds, and
// answers with at most one line per line read, each a JSON-RPC 2.0 answer
// object: "jsonrpc" "2.0", an "id", and either a "result" or an "error" with
// a numeric code and a text.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "internal/mcp/server.h"
#include "wire/json.h"
#include "wire/json_document.h"

namespace {

const mcp::Server& TestServer() {
  static const mcp::Server server = [] {
    mcp::Server s("fuzz-server", "v0.0.1", "try the tools");
    s.Add(mcp::Tool{
        .Name = "echo",
        .Title = "Echo",
        .InputSchema = {{"type", "object"}},
        .ReadOnly = true,
        .Call = [](const core::Context&, std::string_view args) -> core::Result<mcp::ToolValue> {
          return mcp::ToolValue::Of(wire::Value(std::string(args)));
        },
    });
    // Reads its arguments like a real tool does and gives back what it read.
    s.Add(mcp::Tool{
        .Name = "value",
        .Call = [](const core::Context&, std::string_view args) -> core::Result<mcp::ToolValue> {
          return mcp::ToolValue::Of(TRY(wire::ParseValue(args)));
        },
    });
    return s;
  }();
  return server;
}

// Read with the document reader, which keeps any number: an id is echoed
// as the client wrote it, also beyond a double's range.
void CheckAnswer(std::string_view line) {
  using Type = wire::JsonNode::Type;
  auto answer = wire::JsonDocument::Parse(line);
  fuzz::Check(answer.has_value(), "an answer that is no JSON", line);
  const wire::JsonNode root = answer->root();
  fuzz::Check(root.type() == Type::Object, "an answer that is no object", line);
  const wire::JsonNode jsonrpc = root.find("jsonrpc");
  fuzz::Check(jsonrpc.type() == Type::String && jsonrpc.asString() == "2.0", "an answer without jsonrpc 2.0", line);
  fuzz::Check(root.find("id").valid(), "an answer without id", line);
  const wire::JsonNode result = root.find("result"), error = root.find("error");
  fuzz::Check(result.valid() != error.valid(), "an answer needs a result or an error, not both", line);
  if (error.valid()) {
    fuzz::Check(error.find("code").asInt64().has_value() && error.find("message").type() == Type::String,
                "an error without code and message", line);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::istringstream in(input);
  std::ostringstream out;
  const core::Status st = TestServer().Serve(core::Context::Background(), in, out);
  fuzz::Check(st.has_value(), "the server failed on its input", st ? std::string_view() : st.error().message());

  size_t lines = 0;
  for (size_t start = 0; start < input.size();) {
    size_t end = input.find('\n', start);
    if (end == std::string::npos) end = input.size();
    lines++;
    start = end + 1;
  }
  const std::string answers = out.str();
  size_t count = 0;
  for (size_t start = 0; start < answers.size();) {
    const size_t end = answers.find('\n', start);
    fuzz::Check(end != std::string::npos, "an answer without its line end", answers.substr(start));
    CheckAnswer(std::string_view(answers).substr(start, end - start));
    count++;
    start = end + 1;
  }
  fuzz::Check(count <= lines, "more answers than lines", answers);
  return 0;
}
