// The compose window's Zentra address book: TavrinBook's selector through
// the native host, its picks added to To, Cc and Bcc after what the user
// already typed.

import { mergeRecipients } from "./mailRules.js";

// Merges picked addresses into the compose details (To, Cc, Bcc only).
export function mergedDetails(details, picks) {
  return {
    to: mergeRecipients(details.to, picks.to),
    cc: mergeRecipients(details.cc, picks.cc),
    bcc: mergeRecipients(details.bcc, picks.bcc),
  };
}

// The button's click in the compose window of `tab`. Returns "added",
// "cancelled" or "failed".
export async function pickRecipients(env, tab, field = "to") {
  let answer;
  try {
    answer = await env.host.ask({ command: "addressBook", field });
  } catch (e) {
    const text = e.code === "noHost" ? env.text("noHost") : env.text("addressBookFailed");
    await env.ui.error(text + "\n" + (e.message || ""));
    return "failed";
  }
  if (!answer.picked) return "cancelled";
  try {
    // Read after the selector closed: the user may have typed meanwhile.
    const details = await env.messenger.compose.getComposeDetails(tab.id);
    await env.messenger.compose.setComposeDetails(tab.id, mergedDetails(details, answer));
    return "added";
  } catch (e) {
    await env.ui.error(env.text("composeFailed") + "\n" + (e.message || String(e)));
    return "failed";
  }
}
