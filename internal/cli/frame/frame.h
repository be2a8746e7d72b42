#pragma once
// Everything a command family uses of the command frame: the shared options
// and their client factory, the context of API calls, argument rules, exit
// codes, structured output, tables, paging, the teardown confirmation, the
// palette, the small text helpers, the log renderer and the pager.
//
// A family's constructor gets the one rootOptions and returns its command:
//
//   std::unique_ptr<cmdline::Command> newThingCommand(rootOptions& opts);
//
// Its run bodies return errors and never print them; executeRoot does.

#include "client/client.h"
#include "core/quote.h"
#include "internal/cli/frame/config.h"
#include "internal/cli/frame/constants.h"
#include "internal/cli/frame/logrender.h"
#include "internal/cli/frame/page_flags.h"
#include "internal/cli/frame/palette.h"
#include "internal/cli/frame/root.h"
#include "internal/cli/frame/runtime.h"
#include "internal/cli/frame/output.h"
#include "internal/cmdline/command.h"
#include "core/sanitize.h"
