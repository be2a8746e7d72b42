/*
 * Binds the measured-example records to their JSON keys through WIRE_TABLE, one table per record,
 * each entry giving a member pointer, its wire key and an optional flag. Example nests Serving and
 * ExampleProvenance, which holds the list of ExampleMeasurement. ExampleList wraps the Examples of
 * one answer, so an answer is read top-down through these four tables.
 */
#include "apitypes/example.h"

namespace apitypes {

// TTFTMilliseconds is the only measurement field flagged kOmitEmpty, which fits its header note
// that 0 means not measured. In ExampleProvenance only EngineVersion, ModelRevision and Notes
// carry the flag, and in Example only Replicas, whose 0 reads as 1.
WIRE_TABLE(ExampleMeasurement,
    wire::F<&ExampleMeasurement::ContextTokens>("contextTokens"),
    wire::F<&ExampleMeasurement::Concurrency>("concurrency"),
    wire::F<&ExampleMeasurement::DecodeTokensPerSecond>("decodeTokensPerSecond"),
    wire::F<&ExampleMeasurement::TTFTMilliseconds>("ttftMilliseconds", wire::kOmitEmpty))

WIRE_TABLE(ExampleProvenance,
    wire::F<&ExampleProvenance::Kind>("kind"),
    wire::F<&ExampleProvenance::MeasuredAt>("measuredAt"),
    wire::F<&ExampleProvenance::Method>("method"),
    wire::F<&ExampleProvenance::Hardware>("hardware"),
    wire::F<&ExampleProvenance::Cards>("cards"),
    wire::F<&ExampleProvenance::Engine>("engine"),
    wire::F<&ExampleProvenance::EngineVersion>("engineVersion", wire::kOmitEmpty),
    wire::F<&ExampleProvenance::ModelRevision>("modelRevision", wire::kOmitEmpty),
    wire::F<&ExampleProvenance::Path>("path"),
    wire::F<&ExampleProvenance::Replicas>("replicas"),
    wire::F<&ExampleProvenance::LoadProfile>("loadProfile"),
    wire::F<&ExampleProvenance::Source>("source"),
    wire::F<&ExampleProvenance::Notes>("notes", wire::kOmitEmpty),
    wire::F<&ExampleProvenance::Measurements>("measurements"))

WIRE_TABLE(Example,
    wire::F<&Example::Name>("name"),
    wire::F<&Example::Description>("description"),
    wire::F<&Example::Model>("model"),
    wire::F<&Example::Flavor>("flavor"),
    wire::F<&Example::Replicas>("replicas", wire::kOmitEmpty),
    wire::F<&Example::Serving>("serving"),
    wire::F<&Example::Provenance>("provenance"))

WIRE_TABLE(ExampleList,
    wire::F<&ExampleList::Items>("items"))

}  // namespace apitypes
