// The application: the host, the command table, each subsystem's owner and
// the task pool, created once at start-up and held for the application's
// life. Subsystems get narrow references to what they use, never the App.
#pragma once

#include "dispatch/dispatch.h"
#include "app/menu.h"
#include "conversations/conversations.h"
#include "dispatch/pool.h"
#include "engine/engine.h"
#include "home/home.h"
#include "inbox/inbox.h"
#include "mcp/mcp.h"
#include "models/models.h"
#include "platform/shell.h"
#include "routines/routines.h"
#include "app/calendar_chat.h"
#include "app/routine_chat.h"
#include "app/staff_chat.h"
#include "updates/updates.h"

namespace tovrin {

struct App;
// What the updates call of the rest: the task pool, the engine's model, the
// exit clean-up and the restart.
updates::Services update_services(App& app);

struct App {
  // Builds every owner and fills every hook of the chat handle and the
  // picture describer (app.cpp). Nothing sets a hook after this: the commands
  // and threads hold references to what the App owns.
  explicit App(platform::Shell& s);
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  platform::Shell& shell;
  dispatch::Table commands;
  // Managed state, in start-up order; each subsystem's owner joins here.
  engine::Engine engine;
  models::Downloads downloads;
  // The running tool servers, started on demand; emptied at exit.
  mcp::Registry tool_servers;
  // The tool calls waiting for the household's answer, and the approvals
  // given for one chat.
  mcp::ToolApprovals tool_approvals;
  // Who follows a chat by its key as the conversation store saves and
  // deletes: the approvals given for one chat (filled by the constructor).
  chat::ConversationKeys conversation_keys;
  // The chats' search texts read ahead once the list is there; stopped at exit.
  chat::SearchWarmup search_warmup;
  // The chat's tool services over the two above (the chat handle's tools).
  mcp::ChatToolServices tool_services{tool_servers, tool_approvals, shell};
  // Home control over the same servers and waiting calls (the chat handle's
  // home part).
  home::HomeChat home_control{tool_servers, tool_approvals};
  // The update status, checks and install (its services: app.cpp).
  updates::Updates updates{shell, updates::build_feed(), update_services(*this)};
  // The staff members behind the chat handle below.
  StaffChat staff_chat;
  // The calendar's answers, calendar text and reply checks for the chat.
  CalendarChat calendar_chat;
  // The one chat handle: the chat commands and routine runs hold a
  // reference to it; its hooks are filled by the constructor.
  chat::ChatApp chat{engine, shell};
  RoutineChatTurns routine_chat{chat};
  // Routine runs and the scheduler, asking the chat turns above.
  routines::RoutineApp routines{engine, shell, &routine_chat};
  // What the picture describer reads of the others (the staff members'
  // folders, the attachment reader), wired by the constructor.
  inbox::DescribeServices describer{engine, shell, {}, {}, {}};
  // The Edit menu's Undo and Redo items, once the menu bar has made them.
  std::optional<EditMenuItems> edit_menu_items;
  // Last, so that it drains first when the App goes and no task outlives
  // what it uses.
  dispatch::WorkerPool tasks;
};

// Every page command, in one table, bound to the App's owners.
void register_commands(App& app);

}  // namespace tovrin
