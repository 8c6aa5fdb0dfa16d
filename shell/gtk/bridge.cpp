// The page's calls: one script-message handler with reply per view. A call is a JSON text
// {kind, op, args}; the reply is the JSON text {ok: value} or {err: message}. A command's value
// arrives as JSON text and is spliced into the reply as it is.
#include <memory>
#include <string_view>

#include "shell/bridge_call.h"
#include "shell/gtk/gtk_shell.h"

namespace vistelo::gtk {

namespace {

using json = nlohmann::json;

// One pending reply to the page; answered once, on the main thread. The last reference may be
// dropped by the worker thread that ran the command: the reply and the script context are still
// released on the main thread, since WebKit and its script engine free them only safely there.
struct PendingReply {
    PendingReply(GtkShell* s, WebKitScriptMessageReply* r, JSCContext* c)
        : shell(s),
          reply(webkit_script_message_reply_ref(r)),
          context(JSC_CONTEXT(g_object_ref(c))) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    GtkShell* shell;
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    ~PendingReply() {
        auto release = [r = reply, c = context] {
            webkit_script_message_reply_unref(r);
            g_object_unref(c);
        };
        if (!shell || shell->on_main_thread() || !shell->post(release)) release();
    }
    void answer(const Result<json>& result) {
        if (!result) return answer(Result<JsonText>(fail(result.error())));
        answer(JsonText(result->dump(-1, ' ', false, json::error_handler_t::replace)));
    }
    void answer(const Result<JsonText>& result) {
        std::string body;
        if (result) {
            constexpr std::string_view open = "{\"ok\":";
            body.reserve(open.size() + result->text.size() + 1);
            body += open;
            body += result->text;
            body += '}';
        } else {
            body =
                json{{"err", result.error()}}.dump(-1, ' ', false, json::error_handler_t::replace);
        }
        JSCValue* value = jsc_value_new_string(context, body.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
    }
};

gboolean on_message(WebKitUserContentManager* manager, JSCValue* value,
                    WebKitScriptMessageReply* reply, gpointer data) {
    auto* window = static_cast<ShellWindow*>(data);
    GtkShell* shell = static_cast<GtkShell*>(g_object_get_data(G_OBJECT(manager), "vistelo-shell"));
    // The reply is built in the message's own context, held until the answer: a second script
    // engine of our own in this process corrupted its allocator under large replies.
    auto pending = std::make_shared<PendingReply>(shell, reply, jsc_value_get_context(value));
    if (!shell || !jsc_value_is_string(value)) {
        pending->answer(Result<JsonText>(fail("bridge: malformed call")));
        return TRUE;
    }
    gchar* raw = jsc_value_to_string(value);
    auto call = shell::parse_bridge_call(raw ? raw : "");
    g_free(raw);
    if (!call) {
        pending->answer(Result<JsonText>(fail(call.error())));
        return TRUE;
    }
    std::string kind = std::move(call->kind);
    std::string op = std::move(call->op);
    json args = std::move(call->args);
    // The reply may come from any thread; it reaches the page from the main thread.
    auto done = [shell, pending](auto result) {
        auto shared = std::make_shared<decltype(result)>(std::move(result));
        shell->post([pending, shared] { pending->answer(*shared); });
    };
    if (kind == "invoke") {
        if (!shell->config().on_command) {
            done(Result<JsonText>(fail("no command handler")));
            return TRUE;
        }
        shell->config().on_command(CommandCall{window->label(), op, std::move(args)},
                                   [done](Result<JsonText> result) { done(std::move(result)); });
        return TRUE;
    }
    run_page_op(*shell, *window, kind, op, args,
                [done](Result<json> result) { done(std::move(result)); });
    return TRUE;
}

}  // namespace

void attach_bridge(GtkShell& shell, ShellWindow& window, WebKitUserContentManager* manager) {
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "vistelo",
                                                                           nullptr);
    g_signal_connect(manager, "script-message-with-reply-received::vistelo", G_CALLBACK(on_message),
                     &window);
    g_object_set_data(G_OBJECT(manager), "vistelo-shell", &shell);
}

}  // namespace vistelo::gtk
