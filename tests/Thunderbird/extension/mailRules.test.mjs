import { test } from "node:test";
import assert from "node:assert/strict";

import {
  bareAddress,
  buildRecallRequest,
  buildReportRequest,
  commandStates,
  composeAddress,
  describeMessage,
  mergeRecipients,
  unixSeconds,
  zentraMailId,
} from "../../../Thunderbird/extension/modules/mailRules.js";
import { folders } from "./fakeMessenger.mjs";

const me = "demo@zentra.example";

test("a message is sorted into sent or received with its account, as the add-in does", () => {
  const cases = [
    { name: "in Sent", message: { author: "Demo <demo@zentra.example>", folder: folders.sent }, identities: [],
      want: { applies: true, sent: true, account: me } },
    { name: "authored by an identity, outside Sent", message: { author: "DEMO@zentra.example", folder: folders.inbox },
      identities: [me], want: { applies: true, sent: true, account: "DEMO@zentra.example" } },
    { name: "received, an identity among the Cc", message: { author: "x@spam.example", folder: folders.inbox,
      recipients: ["list@x.example"], ccList: ["Demo <demo@zentra.example>"] }, identities: [me],
      want: { applies: true, sent: false, account: me } },
    { name: "received, no identity: Delivered-To first", message: { author: "x@spam.example", folder: folders.inbox,
      recipients: ["other@zentra.example"] }, identities: [], delivered: ["demo@zentra.example"],
      want: { applies: true, sent: false, account: me } },
    { name: "received, no identity, no Delivered-To: the first recipient",
      message: { author: "x@spam.example", folder: folders.inbox, recipients: ["Demo <demo@zentra.example>"] },
      identities: [], want: { applies: true, sent: false, account: me } },
    { name: "received, nobody named", message: { author: "x@spam.example", folder: folders.inbox }, identities: [],
      want: { applies: true, sent: false, account: "" } },
    { name: "a draft was never sent", message: { author: me, folder: folders.drafts }, identities: [me],
      want: { applies: false, sent: false, account: "" } },
    { name: "older Thunderbird: folder type", message: { author: me, folder: { type: "sent" } }, identities: [],
      want: { applies: true, sent: true, account: me } },
    { name: "no message", message: null, identities: [], want: { applies: false, sent: false, account: "" } },
  ];
  for (const c of cases) assert.deepEqual(describeMessage(c.message, c.identities, c.delivered), c.want, c.name);
});

test("menu items are shown and enabled by the add-in's rules", () => {
  const sent = { applies: true, sent: true, account: me };
  const received = { applies: true, sent: false, account: me };
  const cases = [
    { name: "sent, running, valid", n: 1, d: sent, s: { running: true, valid: true }, recall: [true, true], report: [true, false] },
    { name: "received, running, valid", n: 1, d: received, s: { running: true, valid: true }, recall: [true, false], report: [true, true] },
    { name: "sent, running, no password", n: 1, d: sent, s: { running: true, valid: false }, recall: [true, false], report: [true, false] },
    { name: "sent, not running: enabled so the click can explain", n: 1, d: sent, s: { running: false }, recall: [true, true], report: [true, false] },
    { name: "two selected", n: 2, d: sent, s: { running: true, valid: true }, recall: [false, false], report: [false, false] },
    { name: "none selected", n: 0, d: sent, s: { running: true, valid: true }, recall: [false, false], report: [false, false] },
    { name: "a draft", n: 1, d: { applies: false, sent: false, account: "" }, s: { running: true, valid: true }, recall: [false, false], report: [false, false] },
    { name: "no account", n: 1, d: { applies: true, sent: false, account: "" }, s: { running: false }, recall: [true, false], report: [true, false] },
  ];
  for (const c of cases) {
    const states = commandStates(c.n, c.d, c.s);
    assert.deepEqual([states.recall.visible, states.recall.enabled], c.recall, c.name + " (recall)");
    assert.deepEqual([states.report.visible, states.report.enabled], c.report, c.name + " (report)");
  }
});

test("the recall request carries sender, every recipient, send time and subject", () => {
  const message = {
    author: "Demo <demo@zentra.example>",
    recipients: ["Bob <bob@x.example>", "carol@y.example"],
    ccList: ["dave@z.example"],
    bccList: ["eve@w.example", ""],
    subject: "Budget <Q3> & 你好",
    date: new Date(Date.UTC(2023, 10, 14, 22, 13, 20)),
  };
  assert.deepEqual(buildRecallRequest(message, me), {
    command: "recall",
    account: me,
    recipients: ["bob@x.example", "carol@y.example", "dave@z.example", "eve@w.example"],
    subject: "Budget <Q3> & 你好",
    time: 1700000000,
    messageId: "",
  });
});

test("the report request carries the X-ZK-mid rule's id, receive time and type 5", () => {
  const cases = [
    { headers: { "x-zk-mid": ["  ZK-77 "] }, id: "ZK-77" },
    { headers: { "x-zk-mid": ["first", "second"] }, id: "first" },
    { headers: { "x-zk-mid": [] }, id: "" },
    { headers: {}, id: "" },
    { headers: null, id: "" },
  ];
  for (const c of cases) assert.equal(zentraMailId(c.headers), c.id, JSON.stringify(c.headers));
  assert.deepEqual(buildReportRequest({ date: new Date(1700000001000) }, me, "ZK-77"),
    { command: "report", account: me, time: 1700000001, mailId: "ZK-77", type: 5 });
});

test("times are whole seconds since 1970 within 32 bits", () => {
  assert.equal(unixSeconds(new Date(1700000000999)), 1700000000);
  assert.equal(unixSeconds(new Date(-1500)), -2);
  assert.equal(unixSeconds(new Date(2 ** 31 * 1000)), null);
  assert.equal(unixSeconds(new Date("not a date")), null);
  assert.equal(unixSeconds(undefined), null);
});

test("picked addresses join what the user typed, once each", () => {
  const cases = [
    { name: "appended after typed ones", existing: ["Typed <t@x.example>"], picked: ["Ann Lee<ann@zentra.example>", "li@mail.example"],
      want: ["Typed <t@x.example>", "Ann Lee <ann@zentra.example>", "li@mail.example"] },
    { name: "one already there (other case) is not doubled", existing: ["ANN@zentra.example"], picked: ["Ann Lee<ann@zentra.example>"],
      want: ["ANN@zentra.example"] },
    { name: "picked twice", existing: [], picked: ["a@x.example", "A <a@x.example>"], want: ["a@x.example"] },
    { name: "nothing typed (undefined)", existing: undefined, picked: ["a@x.example"], want: ["a@x.example"] },
    { name: "a typed string", existing: "t@x.example", picked: [], want: ["t@x.example"] },
    { name: "blank picks dropped", existing: [], picked: ["", "  "], want: [] },
  ];
  for (const c of cases) assert.deepEqual(mergeRecipients(c.existing, c.picked), c.want, c.name);
  assert.equal(composeAddress("李雷<li@mail.example>"), "李雷 <li@mail.example>");
  assert.equal(bareAddress("  Name <a@b> "), "a@b");
});
