// The two commands in the message list's context menu and in the message
// display toolbar's Tavrin menu, shown and enabled by the add-in's rules
// each time a menu opens.

import { commandStates } from "./mailRules.js";
import { describe } from "./commands.js";

export const MENU_CONTEXTS = {
  list: "message_list",
  display: "message_display_action_menu",
};

// Item ids: "<command>@<context>".
export function menuItemId(command, context) {
  return command + "@" + context;
}

export function parseMenuItemId(id) {
  const [command, context] = String(id).split("@");
  return { command, context };
}

// The Tools menu's entry that starts the tray program.
export const START_ITEM = "start@tools_menu";

// Creates the four command items (report before recall, as the add-in
// orders them) and the Tools menu's Start Tavrin.
export function createMenus(env) {
  env.messenger.menus.create({ id: START_ITEM, title: env.text("startButton"), contexts: ["tools_menu"] });
  for (const context of Object.values(MENU_CONTEXTS)) {
    for (const command of ["report", "recall"]) {
      env.messenger.menus.create({
        id: menuItemId(command, context),
        title: env.text(command === "recall" ? "recallCommand" : "reportCommand"),
        contexts: [context],
        visible: false,
        enabled: false,
      });
    }
  }
}

// The messages a menu would act on: the list's selection, or the message
// shown in the tab.
export async function targetMessages(env, info, tab) {
  if (info.contexts && info.contexts.includes(MENU_CONTEXTS.display)) {
    const shown = tab && (await env.messenger.messageDisplay.getDisplayedMessages(tab.id));
    return shown ? (Array.isArray(shown) ? shown : shown.messages || []) : [];
  }
  return (info.selectedMessages && info.selectedMessages.messages) || [];
}

// Whether the tray program runs and holds the account's password.
async function trayStatus(env, account) {
  if (account === "") return { running: false, valid: false };
  try {
    const answer = await env.host.ask({ command: "checkAccount", account });
    return { running: answer.running === true, valid: answer.valid === true };
  } catch {
    // No host at all: enabled, so that a click explains what is missing.
    return { running: false, valid: false };
  }
}

// The states of both items for the menu being shown.
export async function statesFor(env, messages) {
  if (messages.length !== 1) return commandStates(messages.length, { applies: false, sent: false, account: "" }, {});
  const description = await describe(env.messenger, messages[0]);
  const status = description.applies ? await trayStatus(env, description.account) : { running: false, valid: false };
  return commandStates(1, description, status);
}

// menus.onShown: sets both items of the context being shown. A later
// showing overtakes an earlier one still asking.
let showing = 0;
export async function onMenuShown(env, info, tab) {
  const context = Object.values(MENU_CONTEXTS).find((c) => (info.contexts || []).includes(c));
  if (!context) return null;
  const mine = ++showing;
  const states = await statesFor(env, await targetMessages(env, info, tab));
  if (mine !== showing) return null;
  for (const command of ["report", "recall"])
    await env.messenger.menus.update(menuItemId(command, context), states[command]);
  await env.messenger.menus.refresh();
  return states;
}
