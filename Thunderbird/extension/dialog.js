// One of the add-in's boxes: asks the background page what to show, sends
// back the button pressed and the check box, and closes.
const id = Number(new URLSearchParams(location.search).get("id"));

function answer(button) {
  const checked = document.getElementById("check").checked;
  messenger.runtime.sendMessage({ type: "dialogAnswer", id, button, checked }).finally(() => window.close());
}

async function show() {
  const content = await messenger.runtime.sendMessage({ type: "dialogContent", id });
  if (!content) {
    window.close();
    return;
  }
  document.title = content.title;
  document.getElementById("text").textContent = content.text;
  if (content.checkbox) {
    document.getElementById("checkLabel").textContent = content.checkbox;
    document.getElementById("checkRow").hidden = false;
  }
  const row = document.getElementById("buttons");
  for (const b of content.buttons) {
    const button = document.createElement("button");
    button.textContent = b.label;
    button.id = "button-" + b.id;
    button.addEventListener("click", () => answer(b.id));
    row.appendChild(button);
    if (b.default) button.focus();
  }
  document.addEventListener("keydown", (event) => {
    if (event.key === "Escape") answer(content.buttons[content.buttons.length - 1].id === "no" ? "no" : "ok");
  });
}

show();
