// A small fake of the parts of Thunderbird's `messenger` API the extension
// uses, a scripted native host and scripted dialogs; each records what it
// was asked.
import { HostError } from "../../../Thunderbird/extension/modules/hostLink.js";

export const en = {
  recallQuestion: "Are you sure to recall this mail?\r\nThe server will send you an e-mail of recall status later.\r\nMail subject : ",
  reportQuestion: "Are you sure to report this mail as spam?\r\nMail subject : ",
};

// Locale lookup that shows the key and substitutions, so tests see which text was used.
export function text(key, substitutions) {
  if (en[key]) return en[key];
  return substitutions ? `<${key}:${substitutions.join(",")}>` : `<${key}>`;
}

export const folders = {
  inbox: { id: "local:/Inbox", accountId: "local", name: "Inbox", specialUse: ["inbox"] },
  sent: { id: "local:/Sent", accountId: "local", name: "Sent", specialUse: ["sent"] },
  junk: { id: "local:/Junk", accountId: "local", name: "Junk", specialUse: ["junk"] },
  drafts: { id: "local:/Drafts", accountId: "local", name: "Drafts", specialUse: ["drafts"] },
};

export function makeMessenger({ messages = {}, headers = {}, identities = [], junk = folders.junk, moveFails = false,
                                compose = {}, displayed = [] } = {}) {
  const calls = { moved: [], menus: {}, refreshed: 0, setCompose: [] };
  const m = {
    calls,
    accounts: {
      async list() {
        return [{ id: "acc1", identities: identities.map((email) => ({ email })) }];
      },
      async get(id) {
        return { id, rootFolder: { subFolders: [folders.inbox, junk].filter(Boolean) } };
      },
    },
    folders: {
      async query({ accountId, specialUse }) {
        return junk && junk.accountId === accountId && specialUse.includes("junk") ? [junk] : [];
      },
    },
    messages: {
      async get(id) {
        return messages[id];
      },
      async getFull(id) {
        return { headers: headers[id] || {} };
      },
      async move(ids, destination) {
        if (moveFails) throw new Error("the folder is read-only");
        calls.moved.push({ ids, destination });
      },
    },
    messageDisplay: {
      async getDisplayedMessages() {
        return displayed;
      },
    },
    menus: {
      create(props) {
        calls.menus[props.id] = { ...props };
      },
      async update(id, props) {
        Object.assign(calls.menus[id], props);
      },
      async refresh() {
        calls.refreshed++;
      },
    },
    compose: {
      async getComposeDetails(tabId) {
        return structuredClone(compose[tabId] || {});
      },
      async setComposeDetails(tabId, details) {
        calls.setCompose.push({ tabId, details });
        compose[tabId] = { ...(compose[tabId] || {}), ...details };
      },
    },
  };
  return m;
}

// The native host: `answers` maps a command to an answer object or a function
// of the request; an answer with ok false becomes a HostError, as the link
// makes it. Records every request.
export function makeHost(answers = {}) {
  const requests = [];
  return {
    requests,
    async ask(request) {
      requests.push(request);
      let answer = answers[request.command];
      if (typeof answer === "function") answer = answer(request);
      if (answer === undefined) answer = { ok: true };
      if (answer instanceof Error) throw answer;
      if (answer.ok === false) throw new HostError(answer.error, answer.message, answer);
      return answer;
    },
  };
}

// Dialogs that answer from a script and record what they showed.
export function makeUi({ confirm = { yes: true, dontPrompt: false }, offerStart = false } = {}) {
  const shown = [];
  return {
    shown,
    async info(message) {
      shown.push({ box: "info", text: message });
    },
    async error(message) {
      shown.push({ box: "error", text: message });
    },
    async offerStart(message) {
      shown.push({ box: "offerStart", text: message });
      return offerStart;
    },
    async confirm(content) {
      shown.push({ box: "confirm", ...content });
      return confirm;
    },
  };
}
