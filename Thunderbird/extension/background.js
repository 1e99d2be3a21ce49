// Wires Thunderbird's events to the extension's modules.
import { makeHostLink } from "./modules/hostLink.js";
import { makeDialogs } from "./modules/dialogs.js";
import { recallMessage, reportMessage, startTavrin } from "./modules/commands.js";
import { START_ITEM, createMenus, onMenuShown, parseMenuItemId, targetMessages } from "./modules/menus.js";
import { pickRecipients } from "./modules/compose.js";
import { enableTestDriver } from "./modules/testDriver.js";

const text = (key, substitutions) => messenger.i18n.getMessage(key, substitutions);
const ui = makeDialogs(messenger.windows, text);
const env = { messenger, host: makeHostLink(messenger.runtime), ui, text };

createMenus(env);

messenger.menus.onShown.addListener((info, tab) => {
  onMenuShown(env, info, tab).catch((e) => console.error("Tavrin: menu state:", e));
});

messenger.menus.onClicked.addListener(async (info, tab) => {
  if (info.menuItemId === START_ITEM) {
    await startTavrin(env);
    return;
  }
  const { command } = parseMenuItemId(info.menuItemId);
  if (command !== "recall" && command !== "report") return;
  try {
    const messages = await targetMessages(env, info, tab);
    if (messages.length !== 1) return;
    if (command === "recall") await recallMessage(env, messages[0]);
    else await reportMessage(env, messages[0]);
  } catch (e) {
    await ui.error(String((e && e.message) || e));
  }
});

messenger.browserAction.onClicked.addListener(() => startTavrin(env));
messenger.composeAction.onClicked.addListener((tab) => pickRecipients(env, tab));

messenger.runtime.onMessage.addListener((message) => {
  if (!message || typeof message.id !== "number") return undefined;
  if (message.type === "dialogContent") return Promise.resolve(ui.content(message.id));
  if (message.type === "dialogAnswer") {
    ui.answer(message.id, { button: message.button, checked: message.checked === true });
    return Promise.resolve(true);
  }
  return undefined;
});
messenger.windows.onRemoved.addListener((windowId) => ui.windowClosed(windowId));

enableTestDriver(env, { recall: recallMessage, report: reportMessage }).catch(() => {});
