import { test } from "node:test";
import assert from "node:assert/strict";

import { recallMessage, reportMessage, startTavrin } from "../../../Thunderbird/extension/modules/commands.js";
import { folders, makeHost, makeMessenger, makeUi, text } from "./fakeMessenger.mjs";

const me = "demo@zentra.example";
const sentMail = {
  id: 11, author: "Demo <demo@zentra.example>", folder: folders.sent, subject: "Budget <Q3>",
  recipients: ["bob@x.example"], ccList: ["carol@y.example"], bccList: [], date: new Date(1700000000000),
};
const spam = {
  id: 12, author: "win@spam.example", folder: folders.inbox, subject: "Offer",
  recipients: ["demo@zentra.example"], ccList: [], bccList: [], date: new Date(1700000001000),
};
const headers = { 12: { "x-zk-mid": [" ZK-77 "] } };

function env(options = {}) {
  const messenger = makeMessenger({ messages: { 11: sentMail, 12: spam }, headers, identities: [me], ...options.messenger });
  const host = makeHost({ status: { ok: true, running: true }, getPrompt: { ok: true, ask: true }, ...options.host });
  const ui = makeUi(options.ui);
  return { messenger, host, ui, text };
}

test("recall: the confirmation shows question and subject, Yes sends, the check box is stored after", async () => {
  const cases = [
    { name: "ticked", dontPrompt: true, ask: false },
    { name: "not ticked", dontPrompt: false, ask: true },
  ];
  for (const c of cases) {
    const e = env({ ui: { confirm: { yes: true, dontPrompt: c.dontPrompt } } });
    assert.equal(await recallMessage(e, sentMail), "sent", c.name);
    assert.deepEqual(e.ui.shown, [{ box: "confirm", key: "recall:11", text: text("recallQuestion") + "Budget <Q3>" }]);
    assert.deepEqual(e.host.requests.map((r) => r.command), ["status", "getPrompt", "recall", "setPrompt"], c.name);
    assert.deepEqual(e.host.requests[2], { command: "recall", account: me, recipients: ["bob@x.example", "carol@y.example"],
      subject: "Budget <Q3>", time: 1700000000, messageId: "" });
    assert.deepEqual(e.host.requests[3], { command: "setPrompt", kind: "recall", ask: c.ask }, c.name);
  }
});

test("recall: No sends nothing and stores nothing; a stored 'don't prompt' sends at once", async () => {
  let e = env({ ui: { confirm: { yes: false, dontPrompt: true } } });
  assert.equal(await recallMessage(e, sentMail), "cancelled");
  assert.deepEqual(e.host.requests.map((r) => r.command), ["status", "getPrompt"]);
  e = env({ host: { getPrompt: { ok: true, ask: false } } });
  assert.equal(await recallMessage(e, sentMail), "sent");
  assert.deepEqual(e.ui.shown, []);
  assert.deepEqual(e.host.requests.map((r) => r.command), ["status", "getPrompt", "recall"]);
});

test("tray program not running: the add-in's box with the offer to start it, nothing sent", async () => {
  const cases = [
    { name: "recall, declined", run: recallMessage, mail: sentMail, box: "<notRunningRecall>", start: false, commands: ["status"] },
    { name: "report, declined", run: reportMessage, mail: spam, box: "<notRunningReport>", start: false, commands: ["status"] },
    { name: "recall, start chosen", run: recallMessage, mail: sentMail, box: "<notRunningRecall>", start: true,
      commands: ["status", "startTavrin"] },
  ];
  for (const c of cases) {
    const e = env({ host: { status: { ok: true, running: false }, startTavrin: { ok: true, running: true } },
      ui: { offerStart: c.start } });
    assert.equal(await c.run(e, c.mail), "notRunning", c.name);
    assert.deepEqual(e.ui.shown, [{ box: "offerStart", text: c.box }], c.name);
    assert.deepEqual(e.host.requests.map((r) => r.command), c.commands, c.name);
    assert.deepEqual(e.messenger.calls.moved, [], c.name);
  }
});

test("a request that does not go out is shown to the user, with the reason", async () => {
  const cases = [
    { name: "recall not delivered", run: recallMessage, mail: sentMail,
      host: { recall: { ok: false, error: "notDelivered", message: "the recall: no answer", requests: 1, requestsTaken: 0 } },
      shown: "<recallNotDelivered>\nthe recall: no answer" },
    { name: "recall partly delivered", run: recallMessage, mail: sentMail,
      host: { recall: { ok: false, error: "notDelivered", message: "the recall: reset", requests: 3, requestsTaken: 2 } },
      shown: "<recallPartlyDelivered:2,3>\nthe recall: reset" },
    { name: "recall too large", run: recallMessage, mail: sentMail,
      host: { recall: { ok: false, error: "tooLarge", message: "the subject takes 9000 bytes" } },
      shown: "<recallTooLarge>\nthe subject takes 9000 bytes" },
    { name: "report not delivered", run: reportMessage, mail: spam,
      host: { report: { ok: false, error: "notDelivered", message: "the report: closed" } },
      shown: "<reportNotDelivered>\nthe report: closed" },
    { name: "no host at all", run: recallMessage, mail: sentMail,
      host: { status: { ok: false, error: "noHost", message: "Specified native messaging host not found." } },
      shown: "<noHost>\nSpecified native messaging host not found." },
  ];
  for (const c of cases) {
    const e = env({ host: c.host, ui: { confirm: { yes: true, dontPrompt: false } } });
    assert.equal(await c.run(e, c.mail), c.name === "no host at all" ? "notRunning" : "failed", c.name);
    assert.deepEqual(e.ui.shown.filter((s) => s.box === "error").map((s) => s.text), [c.shown], c.name);
  }
});

test("report: moved to the account's Junk, then reported with its mail id and receive time", async () => {
  const e = env({ host: { getPrompt: { ok: true, ask: false } } });
  assert.equal(await reportMessage(e, spam), "sent");
  assert.deepEqual(e.messenger.calls.moved, [{ ids: [12], destination: folders.junk.id }]);
  assert.deepEqual(e.host.requests.at(-1), { command: "report", account: me, time: 1700000001, mailId: "ZK-77", type: 5 });
});

test("report edge cases: no Junk folder, a failed move, no mail id", async () => {
  let e = env({ messenger: { junk: null }, host: { getPrompt: { ok: true, ask: false } } });
  assert.equal(await reportMessage(e, spam), "sent", "reported without a move when there is no Junk folder");
  assert.deepEqual(e.messenger.calls.moved, []);

  e = env({ messenger: { moveFails: true }, host: { getPrompt: { ok: true, ask: false } } });
  assert.equal(await reportMessage(e, spam), "failed");
  assert.deepEqual(e.host.requests.map((r) => r.command), ["status", "getPrompt"], "not reported");
  assert.match(e.ui.shown[0].text, /^<moveFailed>\nthe folder is read-only$/);

  e = env({ messenger: { headers: {} }, host: { getPrompt: { ok: true, ask: false } } });
  assert.equal(await reportMessage(e, spam), "moved");
  assert.equal(e.messenger.calls.moved.length, 1);
  assert.deepEqual(e.ui.shown, [{ box: "info", text: "<reportNoMailId>" }]);
  assert.ok(!e.host.requests.some((r) => r.command === "report"));
});

test("start: already running or started says nothing; failures are shown", async () => {
  const cases = [
    { name: "started", answer: { ok: true, running: true }, result: true, shown: [] },
    { name: "started but silent", answer: { ok: true, running: false }, result: false, shown: ["<startNotListening>"] },
    { name: "cannot start", answer: { ok: false, error: "cannotStart", message: "no program /usr/bin/Tavrin" },
      result: false, shown: ["<startFailed>\nno program /usr/bin/Tavrin"] },
  ];
  for (const c of cases) {
    const e = env({ host: { startTavrin: c.answer } });
    assert.equal(await startTavrin(e), c.result, c.name);
    assert.deepEqual(e.ui.shown.map((s) => s.text), c.shown, c.name);
  }
});
