/*
 * Binds each test record's members to JSON key names and omission flags, and the writer tests
 * expect fields in exactly this table order, not sorted by key. Gate alone gets a hook set: strict
 * keys, plus an extra text key "kind" that is checked by CheckGateKind. Cased pairs "value" with
 * "Value", two keys that differ only in case, and every Cased field may be left out.
 */
#include "tests/wire/json_test_records.h"

#include <string_view>

namespace jsontest {

// "path" may be left out but "number" may not, so a default Port writes as {"number":0} and never
// as an empty object.
WIRE_TABLE(Port,
           wire::F<&Port::Number>("number"),
           wire::F<&Port::Path>("path", wire::kOmitEmpty))

WIRE_TABLE(Boxed,
           wire::F<&Boxed::Always>("always"),
           wire::F<&Boxed::Inner>("inner", wire::kOmitEmpty))

WIRE_TABLE(Everything,
           wire::F<&Everything::Name>("name"),
           wire::F<&Everything::Note>("note", wire::kOmitEmpty),
           wire::F<&Everything::Flag>("flag", wire::kOmitEmpty),
           wire::F<&Everything::Count>("count"),
           wire::F<&Everything::Small>("small", wire::kOmitEmpty),
           wire::F<&Everything::Big>("big", wire::kOmitEmpty),
           wire::F<&Everything::Ratio>("ratio", wire::kOmitEmpty),
           wire::F<&Everything::At>("at"),
           wire::F<&Everything::When>("when", wire::kOmitEmpty),
           wire::F<&Everything::Inner>("inner", wire::kOmitEmpty),
           wire::F<&Everything::Always>("always"),
           wire::F<&Everything::Plain>("plain"),
           wire::F<&Everything::Tags>("tags"),
           wire::F<&Everything::Extra>("extra", wire::kOmitEmpty),
           wire::F<&Everything::Teams>("teams", wire::kOmitEmpty),
           wire::F<&Everything::Nodes>("nodes"),
           wire::F<&Everything::Labels>("labels", wire::kOmitEmpty),
           wire::F<&Everything::Ports>("ports", wire::kOmitEmpty),
           wire::F<&Everything::Meta>("meta", wire::kOmitEmpty),
           wire::F<&Everything::Rendered>("rendered"),
           wire::F<&Everything::Raw>("raw", wire::kOmitEmpty),
           wire::F<&Everything::Limit>("limit", wire::kOmitEmpty))

WIRE_TABLE(Cased,
           wire::F<&Cased::Lower>("value", wire::kOmitEmpty),
           wire::F<&Cased::Upper>("Value", wire::kOmitEmpty),
           wire::F<&Cased::Kind>("kind", wire::kOmitEmpty),
           wire::F<&Cased::Size>("size", wire::kOmitEmpty))

namespace {
// Lets every key other than "kind" pass, and for "kind" accepts only an empty value or exactly
// "http". So a kind of "tcp" fails with "gate kind tcp refused", while an empty kind passes.
core::Status CheckGateKind(std::string_view key, std::string_view value) {
  if (key == "kind" && !value.empty() && value != "http") return core::Fail("gate kind " + std::string(value) + " refused");
  return core::Ok();
}
}  // namespace

// Neither Gate field carries kOmitEmpty, so a default Gate still writes both "port" and "secret",
// as the indented layout test expects.
WIRE_TABLE_HOOKS(Gate,
                 (wire::Hooks{.strictJSONKeys = true, .extraJSONTextKeys = {"kind"}, .checkExtra = &CheckGateKind}),
                 wire::F<&Gate::Port>("port"),
                 wire::F<&Gate::Secret>("secret"))

WIRE_TABLE(Holder,
           wire::F<&Holder::Name>("name"),
           wire::F<&Holder::Gate>("gate", wire::kOmitEmpty),
           wire::F<&Holder::Ports>("ports", wire::kOmitEmpty))

WIRE_TABLE(Tree,
           wire::F<&Tree::Name>("name"),
           wire::F<&Tree::Kids>("kids", wire::kOmitEmpty))

}  // namespace jsontest
