// Field tables of the change history.

#include "apitypes/history.h"

namespace apitypes {

// Only At, ActorKind, Verb, Kind and Name carry no kOmitEmpty flag in the event table, and both
// HistoryList fields are unflagged. Diff keeps whatever JSON shape the server sent. The wire keys
// actorIP and requestID are spelled unlike APIError's requestId.
WIRE_TABLE(HistoryEvent,
           wire::F<&HistoryEvent::At>("at"),
           wire::F<&HistoryEvent::ActorKind>("actorKind"),
           wire::F<&HistoryEvent::ActorSubject>("actorSubject", wire::kOmitEmpty),
           wire::F<&HistoryEvent::ActorIP>("actorIP", wire::kOmitEmpty),
           wire::F<&HistoryEvent::UserAgent>("userAgent", wire::kOmitEmpty),
           wire::F<&HistoryEvent::Verb>("verb"),
           wire::F<&HistoryEvent::Kind>("kind"),
           wire::F<&HistoryEvent::Name>("name"),
           wire::F<&HistoryEvent::Tenant>("tenant", wire::kOmitEmpty),
           wire::F<&HistoryEvent::Generation>("generation", wire::kOmitEmpty),
           wire::F<&HistoryEvent::Phase>("phase", wire::kOmitEmpty),
           wire::F<&HistoryEvent::Diff>("diff", wire::kOmitEmpty),
           wire::F<&HistoryEvent::Result>("result", wire::kOmitEmpty),
           wire::F<&HistoryEvent::RequestID>("requestID", wire::kOmitEmpty),
           wire::F<&HistoryEvent::Message>("message", wire::kOmitEmpty))

WIRE_TABLE(HistoryList,
           wire::F<&HistoryList::Items>("items"),
           wire::F<&HistoryList::Since>("since"))

}  // namespace apitypes
