// One of the add-in's boxes: asks the background page what to show, sends
// back the button pressed and the check box, and closes.
const id = Number(new URLSearchParams(location.search).get("id"));

function answer(button) {
  const checked = document.getElementById("check").checked;
  messenger.runtime.sendMessage({ type: "dialogAnswer", id, button, checked }).finally(() => window.close());
}

async function show() {
  const spec = await messenger.runtime.sendMessage({ type: "dialogContent", id });
  if (!spec) {
    window.close();
    return;
  }
  document.title = spec.title;
  document.getElementById("text").textContent = spec.text;
  if (spec.checkbox) {
    document.getElementById("checkLabel").textContent = spec.checkbox;
    document.getElementById("checkRow").hidden = false;
  }
  const row = document.getElementById("buttons");
  for (const b of spec.buttons) {
    const button = document.createElement("button");
    button.textContent = b.label;
    button.id = "button-" + b.id;
    button.addEventListener("click", () => answer(b.id));
    row.appendChild(button);
    if (b.default) button.focus();
  }
  document.addEventListener("keydown", (event) => {
    if (event.key === "Escape") answer(spec.buttons[spec.buttons.length - 1].id === "no" ? "no" : "ok");
  });
}

show();
