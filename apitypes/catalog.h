#pragma once
// The capacity catalog that orders are placed against: flavors, ledger GPU
// classes, free windows, serving engines and the price list. Each is one
// answer of the catalog endpoints, without paging.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "apitypes/model.h"  // PricingInfo lists catalog models
#include "core/time.h"
#include "wire/types.h"

namespace apitypes {

/// A capacity product: cards, memory, compute share and price are fixed by it.
struct Flavor {
  std::string Name;
  std::string GPUClass;
  std::string GPUs;
  int32_t CardCount = 0;
  int32_t MemoryGiB = 0;
  int32_t ComputeShare = 0;    // percent
  std::string ChargeFraction;  // as the platform writes it
  double EURPerHour = 0;
  std::string Visibility;  // empty means public
  std::string Description;
  std::optional<bool> Available;  // bookable now; absent when unknown
};
WIRE_RECORD(Flavor);

struct FlavorList {
  wire::NullableList<Flavor> Items;
  std::optional<core::Time> TakenAt;  // when availability was taken
};
WIRE_RECORD(FlavorList);

/// A ledger unit class.
struct GPUClass {
  std::string Name;
  int32_t Supply = 0;
  int32_t SellableFree = 0;
  int32_t SurplusFree = 0;
  double EURPerHour = 0;
};
WIRE_RECORD(GPUClass);

struct GPUClassList {
  wire::NullableList<GPUClass> Items;
  std::optional<core::Time> TakenAt;
};
WIRE_RECORD(GPUClassList);

/// One bookable window.
struct GPUSlot {
  core::Time Start;
  core::Time End;
};
WIRE_RECORD(GPUSlot);

/// Bookable windows within the next 28 days; `Flavor` is set only for the
/// windows of a flavor.
struct GPUSlotList {
  std::string Flavor;
  std::string Class;
  int32_t Units = 0;
  int32_t Hours = 0;  // window length asked for
  wire::NullableList<GPUSlot> Items;
};
WIRE_RECORD(GPUSlotList);

/// A serving engine the platform offers.
struct Engine {
  std::string Name;
  std::string Image;
  std::string Digest;
  bool Pinned = false;  // pinned to `Digest`; false means a tag only
  int32_t Port = 0;
  std::vector<std::string> Command;
  std::vector<std::string> DefaultArgs;
  std::map<std::string, std::string> Env;
  std::string ModelMountPath;
  std::string HealthPath;
  std::string AdapterProtocol;
  std::vector<std::string> GPUVendors;  // empty means any
  std::vector<std::string> Formats;
  std::string Notes;
};
WIRE_RECORD(Engine);

/// What an own engine image must honour.
struct CustomImageContract {
  std::string PortField;
  int32_t DefaultPort = 0;
  std::string ModelMountPath;
  std::string HealthPathField;
  std::string DefaultHealthPath;
  wire::NullableList<std::string> Env;  // variables the platform sets
  std::string Registries;
  std::string Notes;
};
WIRE_RECORD(CustomImageContract);

struct EngineList {
  wire::NullableList<Engine> Items;
  CustomImageContract Custom;
};
WIRE_RECORD(EngineList);

struct GPUClassPrice {
  std::string Name;
  int32_t MemoryGiB = 0;
  double EURPerHour = 0;
  std::string Note;
};
WIRE_RECORD(GPUClassPrice);

/// The price list.
struct PricingInfo {
  std::string Currency;
  wire::NullableList<Model> Models;
  wire::NullableList<Flavor> Flavors;
  wire::NullableList<GPUClassPrice> GPUClasses;
  std::string BillingRule;
  int32_t MinSliceGiB = 0;  // smallest bookable slice of a card
};
WIRE_RECORD(PricingInfo);

}  // namespace apitypes
