// An entry point for automated tests of a real Thunderbird: another
// extension may run the commands on a message by id. It exists only where
// the profile's managed storage (a file beside the native-messaging
// manifests, never written by the package) names that extension as
// "testDriver"; everywhere else nothing listens.

export async function enableTestDriver(env, commands) {
  const storage = env.messenger.storage && env.messenger.storage.managed;
  if (!storage) return false;
  let driver;
  try {
    driver = (await storage.get("testDriver")).testDriver;
  } catch {
    return false;  // no managed storage for this extension: the normal case
  }
  if (typeof driver !== "string" || driver === "") return false;
  env.messenger.runtime.onMessageExternal.addListener((message, sender) => {
    if (!sender || sender.id !== driver || !message) return undefined;
    const run = commands[message.command];
    if (!run) return Promise.resolve({ error: "unknown command" });
    return env.messenger.messages
      .get(message.messageId)
      .then((header) => run(env, header))
      .then((outcome) => ({ outcome }), (e) => ({ error: String((e && e.message) || e) }));
  });
  return true;
}
