// The add-in's boxes as small Thunderbird popup windows (dialog.html): an
// information box, the same with the offer to start Tavrin, and the
// confirmation with "Don't prompt in the future". Each call opens one
// window and resolves when the user answers or closes it.

// `windows`: messenger.windows; `text`: the locale lookup.
export function makeDialogs(windows, text) {
  let nextId = 1;
  const open = new Map();  // dialog id -> { content, resolve, windowId }
  const byKey = new Map(); // confirmation key -> dialog id

  function finish(id, answer) {
    const entry = open.get(id);
    if (!entry) return;
    open.delete(id);
    if (entry.content.key) byKey.delete(entry.content.key);
    entry.resolve(answer);
  }

  async function show(content, cancelled) {
    if (content.key && byKey.has(content.key)) {
      // One box per mail: the open one comes forward instead.
      const entry = open.get(byKey.get(content.key));
      if (entry && entry.windowId !== undefined) await windows.update(entry.windowId, { focused: true });
      return { ...cancelled, duplicate: true };
    }
    const id = nextId++;
    const answered = new Promise((resolve) => open.set(id, { content, resolve, cancelled }));
    if (content.key) byKey.set(content.key, id);
    try {
      const lines = content.text.split(/\r?\n/).length;
      const width = 480;
      const height = Math.min(520, 120 + 18 * lines);
      const placement = { type: "popup", url: "dialog.html?id=" + id, width, height, allowScriptsToClose: true };
      // Centred on the screen, as the add-in's boxes are.
      const screen = globalThis.screen;
      if (screen && screen.availWidth > width && screen.availHeight > height) {
        placement.left = Math.round((screen.availWidth - width) / 2);
        placement.top = Math.round((screen.availHeight - height) / 2);
      }
      const win = await windows.create(placement);
      const entry = open.get(id);
      if (entry) entry.windowId = win.id;
    } catch (e) {
      finish(id, cancelled);
    }
    return answered;
  }

  return {
    // What dialog.html shows for dialog `id` (null when it is gone).
    content(id) {
      const entry = open.get(id);
      return entry ? entry.content : null;
    },
    // The page's answer for dialog `id`.
    answer(id, answer) {
      finish(id, answer);
    },
    // windows.onRemoved: a box closed by its window's close button.
    windowClosed(windowId) {
      for (const [id, entry] of open) if (entry.windowId === windowId) finish(id, entry.cancelled);
    },
    info(message) {
      return show(
        { title: text("infoTitle"), text: message, buttons: [{ id: "ok", label: text("infoOk"), default: true }] },
        { button: "ok" },
      );
    },
    error(message) {
      return this.info(message);
    },
    async offerStart(message) {
      const answer = await show(
        {
          title: text("infoTitle"),
          text: message,
          buttons: [
            { id: "start", label: text("startButton") },
            { id: "ok", label: text("infoOk"), default: true },
          ],
        },
        { button: "ok" },
      );
      return answer.button === "start";
    },
    async confirm({ key, text: message }) {
      const answer = await show(
        {
          key,
          title: text("confirmTitle"),
          text: message,
          checkbox: text("dontPrompt"),
          buttons: [
            { id: "yes", label: text("confirmYes"), default: true },
            { id: "no", label: text("confirmNo") },
          ],
        },
        { button: "no", checked: false },
      );
      return { yes: answer.button === "yes", dontPrompt: answer.checked === true, duplicate: answer.duplicate === true };
    },
  };
}
