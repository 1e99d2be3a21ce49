// Drives Tavrin's extension in a test profile: finds the sent and the
// received message of the local folders and runs Recall Mail on the one and
// Report Spam on the other through the extension's test entry point. In the
// mode "pictures" (the driver's managed storage, written by
// scripts/screenshots) it leaves the recall's confirmation open and then
// opens a compose window, for pictures. Lines starting "TAVRIN-DRIVER"
// reach Thunderbird's standard output.
const TAVRIN = "tavrin@zentra.example";

function say(text) {
  console.log("TAVRIN-DRIVER " + text);
}

function findFolder(folders, name) {
  for (const folder of folders || []) {
    if (folder.name === name) return folder;
    const inner = findFolder(folder.subFolders, name);
    if (inner) return inner;
  }
  return null;
}

async function firstMessage(folderName) {
  for (let attempt = 0; attempt < 100; attempt++) {
    const accounts = await messenger.accounts.list(true);
    for (const account of accounts) {
      const folder = findFolder(account.rootFolder ? [account.rootFolder] : account.folders, folderName);
      if (!folder) continue;
      try {
        const page = await messenger.messages.list(folder.id || folder);
        if (page.messages.length) return page.messages[0];
      } catch {
        // A folder whose summary was never built: showing it in the mail
        // tab makes Thunderbird read the mailbox.
      }
      try {
        const [tab] = await messenger.mailTabs.query({});
        if (tab) await messenger.mailTabs.update(tab.id, { displayedFolder: folder.id || folder });
        else if (attempt % 10 === 0) say("no mail tab yet");
      } catch (e) {
        if (attempt % 10 === 0) say("showing " + folderName + ": " + e);
      }
    }
    await new Promise((r) => setTimeout(r, 200));
  }
  throw new Error("no message in " + folderName);
}

async function ask(command, messageId) {
  // Tavrin's extension may still be starting: try again for a while.
  for (let attempt = 0; attempt < 100; attempt++) {
    try {
      return await messenger.runtime.sendMessage(TAVRIN, { command, messageId });
    } catch (e) {
      await new Promise((r) => setTimeout(r, 200));
    }
  }
  throw new Error("Tavrin's extension does not answer");
}

function outcomeOf(answer) {
  return answer && answer.outcome ? "outcome=" + answer.outcome : "error=" + (answer && answer.error);
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function pictures() {
  const sent = await firstMessage("Sent");
  ask("recall", sent.id).catch(() => {});
  // Under Xvfb without a window manager a new window paints late.
  await sleep(20000);
  say("confirmation open");
  await sleep(3000);
  await messenger.compose.beginNew({ to: ["Bob <bob@x.example>"], subject: "Budget for Q3" });
  await sleep(15000);
  say("compose open");
}

async function run() {
  try {
    let mode = "";
    try {
      mode = (await messenger.storage.managed.get("mode")).mode || "";
    } catch {
      // no managed storage: the end-to-end run
    }
    if (mode === "pictures") {
      await pictures();
      return;
    }
    const sent = await firstMessage("Sent");
    say("found the sent message");
    say("recall " + outcomeOf(await ask("recall", sent.id)));
    const received = await firstMessage("Inbox");
    say("report " + outcomeOf(await ask("report", received.id)));
    say("done");
  } catch (e) {
    say("failed " + e);
  }
}

run();
