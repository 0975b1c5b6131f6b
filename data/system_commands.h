// Commands handed to the operating system: `@ command` and `help`.
#pragma once

#include "core/workspace.h"

namespace veskal {

// `@ command`: the rest of the line as typed, run by the command processor
// between reverse and normal video (error 12 beyond 45 characters, 121
// when the command processor cannot be started).
void stmt_at(Workspace& ws);
// `help` and `help topic`: the topic's page (page 0 without one) through
// the pager, from the current folder or else the program's help folder.
// A statement's name, in either case, is the topic of the page that
// describes it (`help drun` is `help 8`), even where a file of that name
// is in the current folder. Any other topic of more than 40
// characters, or one that holds `/` or starts with `-` or `.`, is error 12; a
// topic without a page is error 38.
void stmt_help(Workspace& ws);

}  // namespace veskal
