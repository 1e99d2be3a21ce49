// The add-in's rules as plain functions over Thunderbird's message data:
// which mail a command applies to, whose account it is, what the requests to
// the native host hold, and how picked addresses join a compose window.

export const REPORT_TYPE_SPAM = 5;

// The bare address of "Name <a@b>" or "a@b" (blanks trimmed).
export function bareAddress(text) {
  if (typeof text !== "string") return "";
  const open = text.lastIndexOf("<");
  const close = text.lastIndexOf(">");
  if (open >= 0 && close > open) return text.slice(open + 1, close).trim();
  return text.trim();
}

function sameAddress(a, b) {
  return bareAddress(a).toLowerCase() === bareAddress(b).toLowerCase();
}

// The folder kinds a message can be in ("sent", "junk", ...): Thunderbird
// 121 and later give specialUse, older ones type.
export function folderUses(folder) {
  if (!folder) return [];
  if (Array.isArray(folder.specialUse)) return folder.specialUse;
  return folder.type ? [folder.type] : [];
}

const NOT_SENT_FOLDERS = ["drafts", "templates", "outbox"];

// Sorts a message as the add-in does: mail the user sent (recall) or mail
// the user received (report), and the account address each request names.
//   message: a MessageHeader; identities: the user's addresses;
//   deliveredTo: the message's Delivered-To/X-Original-To values.
// Gives { applies, sent, account }: applies is false for mail that was never
// sent (drafts, templates, the outbox); account is "" when none can be told.
export function describeMessage(message, identities, deliveredTo = []) {
  if (!message) return { applies: false, sent: false, account: "" };
  const uses = folderUses(message.folder);
  if (uses.some((u) => NOT_SENT_FOLDERS.includes(u))) return { applies: false, sent: false, account: "" };
  const author = bareAddress(message.author);
  const own = (address) => identities.some((identity) => sameAddress(identity, address));
  const sent = uses.includes("sent") || (author !== "" && own(author));
  if (sent) return { applies: true, sent: true, account: author };
  const addressed = [...deliveredTo, ...(message.recipients || []), ...(message.ccList || []), ...(message.bccList || [])]
    .map(bareAddress)
    .filter((a) => a !== "");
  const account = addressed.find(own) || bareAddress(deliveredTo[0] || "") || addressed[0] || "";
  return { applies: true, sent: false, account };
}

// The state of both commands, as the add-in's visibility and enabled rules
// give it. `selected`: how many messages the command would act on;
// `status`: { running, valid } from the tray program (valid is only asked
// while it runs; when it does not, the commands stay enabled so that a click
// can tell the user to start it).
export function commandStates(selected, description, status) {
  const visible = selected === 1 && description.applies;
  const accountOk = description.account !== "" && (!status.running || status.valid);
  return {
    recall: { visible, enabled: visible && accountOk && description.sent },
    report: { visible, enabled: visible && accountOk && !description.sent },
  };
}

// Seconds since 1970-01-01 UTC of a Date, or null outside the 32 bits the
// requests carry.
export function unixSeconds(date) {
  const ms = date instanceof Date ? date.getTime() : NaN;
  if (!Number.isFinite(ms)) return null;
  const seconds = Math.floor(ms / 1000);
  if (seconds < -2147483648 || seconds > 2147483647) return null;
  return seconds;
}

// The recall request for a sent message: every To, Cc and Bcc address.
// The message id stays empty, as the add-in sends it (the tray program
// then records "outlook").
export function buildRecallRequest(message, account) {
  const recipients = [...(message.recipients || []), ...(message.ccList || []), ...(message.bccList || [])]
    .map(bareAddress)
    .filter((a) => a !== "");
  return {
    command: "recall",
    account,
    recipients,
    subject: message.subject || "",
    time: unixSeconds(message.date),
    messageId: "",
  };
}

// The service's id of a received message: its X-ZK-mid header, blanks
// trimmed ("" when it has none). `headers` as messages.getFull gives them
// (lower-case names, each a list of values).
export function zentraMailId(headers) {
  const values = headers && headers["x-zk-mid"];
  if (!Array.isArray(values) || values.length === 0) return "";
  return String(values[0]).trim();
}

// The values of Delivered-To and X-Original-To, in that order.
export function deliveredTo(headers) {
  if (!headers) return [];
  return [...(headers["delivered-to"] || []), ...(headers["x-original-to"] || [])].map(String);
}

export function buildReportRequest(message, account, mailId) {
  return { command: "report", account, time: unixSeconds(message.date), mailId, type: REPORT_TYPE_SPAM };
}

// The confirmation's text: the question, then the subject.
export function confirmationText(question, subject) {
  return question + (subject || "");
}

// TavrinBook writes "Name<a@b>"; the compose window reads "Name <a@b>".
export function composeAddress(text) {
  const trimmed = String(text).trim();
  const open = trimmed.lastIndexOf("<");
  if (open > 0 && trimmed[open - 1] !== " ") return trimmed.slice(0, open) + " " + trimmed.slice(open);
  return trimmed;
}

// What the user already typed, then each picked address not already there
// (compared by bare address, ignoring case), in the order picked.
export function mergeRecipients(existing, picked) {
  const result = Array.isArray(existing) ? [...existing] : existing ? [existing] : [];
  const seen = new Set(result.map((r) => bareAddress(typeof r === "string" ? r : "").toLowerCase()));
  for (const p of picked || []) {
    const address = composeAddress(p);
    const key = bareAddress(address).toLowerCase();
    if (key === "" || seen.has(key)) continue;
    seen.add(key);
    result.push(address);
  }
  return result;
}
