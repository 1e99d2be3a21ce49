import { test } from "node:test";
import assert from "node:assert/strict";

import { createMenus, menuItemId, onMenuShown } from "../../../Thunderbird/extension/modules/menus.js";
import { pickRecipients } from "../../../Thunderbird/extension/modules/compose.js";
import { HostError, makeHostLink } from "../../../Thunderbird/extension/modules/hostLink.js";
import { makeDialogs } from "../../../Thunderbird/extension/modules/dialogs.js";
import { enableTestDriver } from "../../../Thunderbird/extension/modules/testDriver.js";
import { folders, makeHost, makeMessenger, makeUi, text } from "./fakeMessenger.mjs";

const me = "demo@zentra.example";
const sentMail = { id: 1, author: me, folder: folders.sent, subject: "s", recipients: ["b@x.example"], date: new Date(0) };
const inboxMail = { id: 2, author: "x@spam.example", folder: folders.inbox, subject: "o", recipients: [me], date: new Date(0) };

test("menus: four items, titles from the add-in's texts, state set on each showing", async () => {
  const cases = [
    { name: "list, sent mail, valid account", info: { contexts: ["message_list"], selectedMessages: { messages: [sentMail] } },
      check: { ok: true, running: true, valid: true }, context: "message_list",
      recall: { visible: true, enabled: true }, report: { visible: true, enabled: false }, checked: [me] },
    { name: "list, received mail, account without password", info: { contexts: ["message_list"], selectedMessages: { messages: [inboxMail] } },
      check: { ok: true, running: true, valid: false }, context: "message_list",
      recall: { visible: true, enabled: false }, report: { visible: true, enabled: false }, checked: [me] },
    { name: "list, two mails: nothing asked", info: { contexts: ["message_list"], selectedMessages: { messages: [sentMail, inboxMail] } },
      check: { ok: true, running: true, valid: true }, context: "message_list",
      recall: { visible: false, enabled: false }, report: { visible: false, enabled: false }, checked: [] },
    { name: "display toolbar menu, received mail, tray not running", info: { contexts: ["message_display_action_menu"] },
      displayed: [inboxMail], check: { ok: true, running: false, valid: false }, context: "message_display_action_menu",
      recall: { visible: true, enabled: false }, report: { visible: true, enabled: true }, checked: [me] },
    { name: "no host: enabled, the click explains", info: { contexts: ["message_list"], selectedMessages: { messages: [sentMail] } },
      check: new HostError("noHost", "not found"), context: "message_list",
      recall: { visible: true, enabled: true }, report: { visible: true, enabled: false }, checked: [me] },
  ];
  for (const c of cases) {
    const messenger = makeMessenger({ identities: [me], displayed: c.displayed || [] });
    const host = makeHost({ checkAccount: c.check });
    const env = { messenger, host, ui: makeUi(), text };
    createMenus(env);
    assert.deepEqual(Object.keys(messenger.calls.menus).sort(), [
      "recall@message_display_action_menu", "recall@message_list", "report@message_display_action_menu", "report@message_list",
      "start@tools_menu"]);
    assert.deepEqual(messenger.calls.menus["start@tools_menu"].contexts, ["tools_menu"]);
    assert.equal(messenger.calls.menus[menuItemId("recall", "message_list")].title, "<recallCommand>");
    await onMenuShown(env, c.info, { id: 5 });
    const item = (command) => messenger.calls.menus[menuItemId(command, c.context)];
    assert.deepEqual({ visible: item("recall").visible, enabled: item("recall").enabled }, c.recall, c.name);
    assert.deepEqual({ visible: item("report").visible, enabled: item("report").enabled }, c.report, c.name);
    assert.deepEqual(host.requests.map((r) => r.account), c.checked, c.name);
    assert.equal(messenger.calls.refreshed, 1, c.name);
  }
});

test("compose: the selector's picks are added after what the user typed, in each field", async () => {
  const cases = [
    { name: "picked", answer: { ok: true, picked: true, to: ["Ann Lee<ann@zentra.example>"], cc: ["typed@x.example"], bcc: ["boss@zentra.example"] },
      before: { to: ["typed@x.example"], cc: ["Typed <TYPED@x.example>"], bcc: [] }, result: "added",
      after: { to: ["typed@x.example", "Ann Lee <ann@zentra.example>"], cc: ["Typed <TYPED@x.example>"], bcc: ["boss@zentra.example"] } },
    { name: "cancelled", answer: { ok: true, picked: false, to: [], cc: [], bcc: [] }, before: { to: ["t@x.example"] },
      result: "cancelled", after: null },
    { name: "no display", answer: { ok: false, error: "noAddressBook", message: "no display" }, before: {}, result: "failed",
      after: null, shown: "<addressBookFailed>\nno display" },
  ];
  for (const c of cases) {
    const messenger = makeMessenger({ compose: { 7: c.before } });
    const env = { messenger, host: makeHost({ addressBook: c.answer }), ui: makeUi(), text };
    assert.equal(await pickRecipients(env, { id: 7 }, "cc"), c.result, c.name);
    assert.deepEqual(env.host.requests, [{ command: "addressBook", field: "cc" }]);
    if (c.after) assert.deepEqual(messenger.calls.setCompose, [{ tabId: 7, details: c.after }], c.name);
    else assert.deepEqual(messenger.calls.setCompose, [], c.name);
    if (c.shown) assert.deepEqual(env.ui.shown.map((s) => s.text), [c.shown]);
  }
});

test("host link: answers with ok pass, others become HostError with the host's code", async () => {
  const cases = [
    { name: "ok", reply: async () => ({ ok: true, running: true }), want: { ok: true, running: true } },
    { name: "error answer", reply: async () => ({ ok: false, error: "notRunning", message: "Tavrin is not running" }),
      code: "notRunning", message: "Tavrin is not running" },
    { name: "host missing", reply: async () => { throw new Error("No such native application tavrin_mailhost"); },
      code: "noHost", message: "No such native application tavrin_mailhost" },
    { name: "no answer", reply: async () => undefined, code: "noHost" },
  ];
  for (const c of cases) {
    const names = [];
    const link = makeHostLink({ sendNativeMessage: (name, message) => { names.push(name); return c.reply(message); } });
    if (c.want) {
      assert.deepEqual(await link.ask({ command: "status" }), c.want);
    } else {
      await assert.rejects(link.ask({ command: "status" }), (e) => e instanceof HostError && e.code === c.code &&
        (!c.message || e.message === c.message), c.name);
    }
    assert.deepEqual(names, ["tavrin_mailhost"]);
  }
});

test("dialogs: the confirmation's answer, closing it, and one box per mail", async () => {
  const created = [];
  const focused = [];
  const windows = {
    async create(props) { created.push(props); return { id: 100 + created.length }; },
    async update(id, props) { focused.push({ id, props }); },
  };
  const ui = makeDialogs(windows, text);
  const first = ui.confirm({ key: "report:9", text: "Sure?" });
  await new Promise((r) => setImmediate(r));
  assert.equal(created.length, 1);
  assert.match(created[0].url, /^dialog\.html\?id=1$/);
  const content = ui.content(1);
  assert.equal(content.checkbox, "<dontPrompt>");
  assert.deepEqual(content.buttons.map((b) => b.label), ["<confirmYes>", "<confirmNo>"]);
  assert.deepEqual(await ui.confirm({ key: "report:9", text: "Sure?" }), { yes: false, dontPrompt: false, duplicate: true });
  assert.deepEqual(focused, [{ id: 101, props: { focused: true } }]);
  ui.answer(1, { button: "yes", checked: true });
  assert.deepEqual(await first, { yes: true, dontPrompt: true, duplicate: false });

  const second = ui.offerStart("<notRunningRecall>");
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(ui.content(2).buttons.map((b) => b.id), ["start", "ok"]);
  ui.windowClosed(102);
  assert.equal(await second, false, "closing the box is not a start");
  assert.equal(ui.content(2), null);
});

test("the test entry point exists only where managed storage names the driver", async () => {
  const cases = [
    { name: "no managed storage", managed: async () => { throw new Error("Managed storage manifest not found"); }, on: false },
    { name: "empty", managed: async () => ({}), on: false },
    { name: "named", managed: async () => ({ testDriver: "driver@tavrin.example" }), on: true },
  ];
  for (const c of cases) {
    const listeners = [];
    const messenger = {
      storage: { managed: { get: c.managed } },
      runtime: { onMessageExternal: { addListener: (l) => listeners.push(l) } },
      messages: { get: async (id) => ({ id }) },
    };
    const env = { messenger };
    assert.equal(await enableTestDriver(env, { recall: async (_e, m) => "recalled " + m.id }), c.on, c.name);
    assert.equal(listeners.length, c.on ? 1 : 0, c.name);
    if (c.on) {
      assert.equal(listeners[0]({ command: "recall", messageId: 4 }, { id: "other@x.example" }), undefined, "strangers ignored");
      assert.deepEqual(await listeners[0]({ command: "recall", messageId: 4 }, { id: "driver@tavrin.example" }),
        { outcome: "recalled 4" });
    }
  }
});
