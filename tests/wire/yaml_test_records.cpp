/*
 * Registers the wire tables of the shared test records, mapping each member to its key; the hooks
 * give RenamedPage all-lowercase YAML keys beside its camel-case ones.
 */
#include "tests/wire/yaml_test_records.h"

namespace yamltest {

WIRE_TABLE(Inner, wire::F<&Inner::Port>("port"), wire::F<&Inner::Path>("path", wire::kOmitEmpty))

WIRE_TABLE(Env, wire::F<&Env::Name>("name"), wire::F<&Env::Value>("value"))

WIRE_TABLE_HOOKS(RenamedPage, (wire::Hooks{.yamlKeys = {"items", "nextcursor", "hasmore"}}),
                 wire::F<&RenamedPage::Items>("items"),
                 wire::F<&RenamedPage::NextCursor>("nextCursor", wire::kOmitEmpty),
                 wire::F<&RenamedPage::HasMore>("hasMore", wire::kOmitEmpty))

}  // namespace yamltest
