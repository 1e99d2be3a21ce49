// The texts: both languages hold the same keys, every key the code and the
// manifest ask for exists, and the add-in's texts are carried over as they are.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

const root = fileURLToPath(new URL("../../../Thunderbird/extension/", import.meta.url));
const load = (lang) => JSON.parse(readFileSync(join(root, "_locales", lang, "messages.json"), "utf8"));

test("English and Chinese hold the same keys, each with a text", () => {
  const en = load("en");
  const zh = load("zh_CN");
  assert.deepEqual(Object.keys(zh).sort(), Object.keys(en).sort());
  for (const [key, entry] of [...Object.entries(en), ...Object.entries(zh)])
    assert.ok(typeof entry.message === "string" && entry.message !== "", key);
});

test("every text the code and the manifest name exists", () => {
  const en = load("en");
  const used = new Set();
  const sources = [join(root, "background.js"), ...readdirSync(join(root, "modules")).map((f) => join(root, "modules", f))];
  for (const file of sources) {
    const code = readFileSync(file, "utf8");
    for (const m of code.matchAll(/text\("([A-Za-z]+)"/g)) used.add(m[1]);
    for (const m of code.matchAll(/"(notRunning(?:Recall|Report)|[a-z]+(?:NotDelivered|Failed))"/g)) used.add(m[1]);
  }
  for (const m of readFileSync(join(root, "manifest.json"), "utf8").matchAll(/__MSG_([A-Za-z]+)__/g)) used.add(m[1]);
  assert.ok(used.size > 15, "the scan found the texts");
  for (const key of used) assert.ok(en[key], "missing text " + key);
});

test("the add-in's texts are carried over letter for letter", () => {
  const cases = [
    ["en", "reportCommand", "Repor&t Spam"],
    ["en", "recallCommand", "R&ecall Mail"],
    ["en", "notRunningRecall", "Please start Tavrin to support recalling mail"],
    ["en", "notRunningReport", "Please start Tavrin to support reporting spam"],
    ["en", "dontPrompt", "Don't prompt in the future"],
    ["en", "recallQuestion", "Are you sure to recall this mail?\r\nThe server will send you an e-mail of recall status later.\r\nMail subject : "],
    ["zh_CN", "reportCommand", "举报垃圾邮件(&T)"],
    ["zh_CN", "recallCommand", "撤回邮件(&E)"],
    ["zh_CN", "notRunningRecall", "需要启动Tavrin, 才能使用撤回功能"],
    ["zh_CN", "reportQuestion", "您确定将其举报为垃圾邮件吗？\r\n举报邮件的主题为："],
    ["zh_CN", "startButton", "启动Tavrin"],
  ];
  for (const [lang, key, text] of cases) assert.equal(load(lang)[key].message, text, lang + " " + key);
});
