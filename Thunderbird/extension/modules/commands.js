// Recall Mail and Report Spam from the click to the native host, with the
// add-in's boxes: start Tavrin when it does not run, confirm unless "Don't
// prompt in the future" was ticked, and tell the user whenever a request
// does not go out.
//
// `env`: { messenger, host (hostLink), ui (dialogs), text (locale lookup) }.

import {
  buildRecallRequest,
  buildReportRequest,
  confirmationText,
  deliveredTo,
  describeMessage,
  folderUses,
  zentraMailId,
} from "./mailRules.js";

// The addresses of every identity of every account.
export async function userIdentities(messenger) {
  const accounts = (await messenger.accounts.list(false)) || [];
  const emails = [];
  for (const account of accounts) for (const identity of account.identities || []) if (identity.email) emails.push(identity.email);
  return emails;
}

// Sorts a message (see describeMessage) with its headers read when the
// sort needs them.
export async function describe(messenger, message, headers = null) {
  const identities = await userIdentities(messenger);
  let description = describeMessage(message, identities);
  if (description.applies && !description.sent) {
    const full = headers || (await messenger.messages.getFull(message.id)).headers;
    description = describeMessage(message, identities, deliveredTo(full));
  }
  return description;
}

function walkFolders(folders, found) {
  for (const folder of folders || []) {
    if (folderUses(folder).includes("junk")) return folder;
    const inner = walkFolders(folder.subFolders, found);
    if (inner) return inner;
  }
  return null;
}

// The Junk folder of the message's account, or null.
export async function findJunkFolder(messenger, folder) {
  if (!folder || !folder.accountId) return null;
  if (messenger.folders && typeof messenger.folders.query === "function") {
    const found = await messenger.folders.query({ accountId: folder.accountId, specialUse: ["junk"] });
    if (found && found.length) return found[0];
  }
  const account = await messenger.accounts.get(folder.accountId, true);
  return account ? walkFolders(account.rootFolder ? [account.rootFolder] : account.folders) : null;
}

function detail(error) {
  return error && error.message ? error.message : String(error);
}

// Explains a failed host request; `failedKey` names the text for a request
// that did not go out.
function failureText(env, error, failedKey) {
  if (error.code === "noHost") return env.text("noHost") + "\n" + detail(error);
  if (error.code === "tooLarge") return env.text("recallTooLarge") + "\n" + detail(error);
  const taken = error.answer && error.answer.requestsTaken;
  if (failedKey === "recallNotDelivered" && taken > 0)
    return env.text("recallPartlyDelivered", [String(taken), String(error.answer.requests)]) + "\n" + detail(error);
  return env.text(failedKey) + "\n" + detail(error);
}

// Whether the tray program runs; when it does not, the add-in's box with
// `notRunningKey` and the offer to start it. True when it runs (now).
export async function ensureRunning(env, notRunningKey) {
  let status;
  try {
    status = await env.host.ask({ command: "status" });
  } catch (e) {
    await env.ui.error(failureText(env, e, "startFailed"));
    return false;
  }
  if (status.running) return true;
  if (!(await env.ui.offerStart(env.text(notRunningKey)))) return false;
  await startTavrin(env);
  return false;  // the user clicks again once it runs, as with the add-in
}

// Starts the tray program; tells the user when it cannot.
export async function startTavrin(env) {
  try {
    const answer = await env.host.ask({ command: "startTavrin" });
    if (!answer.running) await env.ui.error(env.text("startNotListening"));
    return answer.running === true;
  } catch (e) {
    await env.ui.error(failureText(env, e, "startFailed"));
    return false;
  }
}

async function shouldAsk(env, kind) {
  try {
    return (await env.host.ask({ command: "getPrompt", kind })).ask !== false;
  } catch {
    return true;  // a setting that cannot be read asks, as its default does
  }
}

async function storePrompt(env, kind, dontPrompt) {
  try {
    await env.host.ask({ command: "setPrompt", kind, ask: !dontPrompt });
  } catch (e) {
    await env.ui.error(detail(e));
  }
}

// Asks (unless told not to) and runs `send` on Yes; stores the check box
// after sending, as the add-in does. Returns "cancelled" or send's result.
async function confirmThen(env, kind, key, subject, send) {
  if (!(await shouldAsk(env, kind))) return send();
  const question = env.text(kind === "recall" ? "recallQuestion" : "reportQuestion");
  const answer = await env.ui.confirm({ key, text: confirmationText(question, subject) });
  if (!answer || !answer.yes) return "cancelled";
  const result = await send();
  await storePrompt(env, kind, answer.dontPrompt === true);
  return result;
}

// Recall Mail on one message (a MessageHeader). Returns "sent",
// "cancelled", "notRunning" or "failed".
export async function recallMessage(env, message) {
  if (!(await ensureRunning(env, "notRunningRecall"))) return "notRunning";
  const description = await describe(env.messenger, message);
  const request = buildRecallRequest(message, description.account);
  return confirmThen(env, "recall", "recall:" + message.id, message.subject, async () => {
    try {
      await env.host.ask(request);
      return "sent";
    } catch (e) {
      await env.ui.error(failureText(env, e, "recallNotDelivered"));
      return "failed";
    }
  });
}

// Report Spam on one message: moved to the account's Junk folder, then
// reported with its X-ZK-mid. Returns "sent", "moved" (no mail id),
// "cancelled", "notRunning" or "failed".
export async function reportMessage(env, message) {
  if (!(await ensureRunning(env, "notRunningReport"))) return "notRunning";
  const headers = (await env.messenger.messages.getFull(message.id)).headers || {};
  const description = await describe(env.messenger, message, headers);
  const mailId = zentraMailId(headers);
  const junk = await findJunkFolder(env.messenger, message.folder);
  return confirmThen(env, "report", "report:" + message.id, message.subject, async () => {
    if (junk && !(message.folder && message.folder.id === junk.id)) {
      try {
        await env.messenger.messages.move([message.id], junk.id || junk);
      } catch (e) {
        await env.ui.error(env.text("moveFailed") + "\n" + detail(e));
        return "failed";
      }
    }
    if (mailId === "") {
      await env.ui.info(env.text("reportNoMailId"));
      return "moved";
    }
    try {
      await env.host.ask(buildReportRequest(message, description.account, mailId));
      return "sent";
    } catch (e) {
      await env.ui.error(failureText(env, e, "reportNotDelivered"));
      return "failed";
    }
  });
}
