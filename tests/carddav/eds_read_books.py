#!/usr/bin/python3
# Evolution's data server as a user's "Find Address Books" and the address
# book view use it: discovers the CardDAV books from one URL, adds each as an
# address book, and lists its contacts. Run inside a private
# dbus-run-session; prints "BOOK <href> | <name>" and "CARD <book name> |
# <full name> | <email>" lines.
#   eds_read_books.py URL USER PASSWORD
import sys
import time

import gi

gi.require_version("EDataServer", "1.2")
gi.require_version("EBook", "1.2")
gi.require_version("EBookContacts", "1.2")
from gi.repository import EBook, EBookContacts, EDataServer, GLib  # noqa: E402

url, user, password = sys.argv[1:4]
credentials = EDataServer.NamedParameters.new()
credentials.set(EDataServer.SOURCE_CREDENTIAL_USERNAME, user)
credentials.set(EDataServer.SOURCE_CREDENTIAL_PASSWORD, password)


def webdav_source(name, uri):
    source = EDataServer.Source.new(None, None)
    source.set_display_name(name)
    source.set_parent("local-stub")
    auth = source.get_extension(EDataServer.SOURCE_EXTENSION_AUTHENTICATION)
    auth.set_user(user)
    auth.set_host("127.0.0.1")
    webdav = source.get_extension(EDataServer.SOURCE_EXTENSION_WEBDAV_BACKEND)
    webdav.set_uri(GLib.Uri.parse(uri, GLib.UriFlags.NONE))
    return source


probe = webdav_source("probe", url)
ok, _, _, found, _ = EDataServer.webdav_discover_sources_sync(
    probe, None, EDataServer.WebDAVDiscoverSupports.CONTACTS, credentials, None)
registry = EDataServer.SourceRegistry.new_sync(None)
pending = set()


def on_credentials_required(_registry, source, *_rest):
    if source.get_uid() in pending:
        source.invoke_authenticate_sync(credentials, None)


registry.connect("credentials-required", on_credentials_required)
for book in found:
    print("BOOK", book.href, "|", book.display_name, flush=True)
    source = webdav_source(book.display_name, book.href)
    source.get_extension(EDataServer.SOURCE_EXTENSION_ADDRESS_BOOK).set_backend_name("carddav")
    pending.add(source.get_uid())
    registry.commit_source_sync(source, None)
    # A short wait for the backend to connect: it asks for the password
    # first, which the loop below answers.
    client = EBook.BookClient.connect_sync(registry.ref_source(source.get_uid()), 3, None)
    contacts = []
    deadline = time.time() + 30
    query = EBookContacts.BookQuery.any_field_contains("").to_string()
    while time.time() < deadline:
        context = GLib.MainContext.default()
        while context.pending():
            context.iteration(False)
        ok, contacts = client.get_contacts_sync(query, None)
        if contacts:
            break
        time.sleep(0.2)
    for contact in contacts:
        print("CARD", book.display_name, "|", contact.get_property("full-name"), "|",
              contact.get_property("email-1"), flush=True)
