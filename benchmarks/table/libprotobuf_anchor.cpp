/*
 * Copies the benchmark's own message structs field by field into libprotobuf's generated classes,
 * so that both codecs can be run on equal values. Optional parts are copied when they hold a
 * value, which keeps an absent field apart from an empty one.
 */
#include "libprotobuf_anchor.hpp"

namespace bench {

anchor::tovconf_pbt::request_envelope to_libprotobuf(
    const tovconf::tovconf_pbt::request_envelope& value) {
  anchor::tovconf_pbt::request_envelope out;
  if (value.token) out.set_token(*value.token);
  // Taking the mutable pointer already marks the set request as present, so an empty path still
  // yields one. `std::get` throws `std::bad_variant_access` if the request holds another
  // alternative.
  auto* set = out.mutable_request()->mutable_set();
  for (const std::string& word : std::get<tovconf::tovconf_pbt::request_set>(value.request).path)
    set->add_path(word);
  return out;
}

namespace {

void copy_status(const tovconf::tovcall_pbt::status& from, anchor::tovcall_pbt::status& to) {
  to.set_success(from.success);
  to.set_out(from.out);
}

}  // namespace

anchor::tovcall_pbt::commit to_libprotobuf(const tovconf::tovcall_pbt::commit& value) {
  anchor::tovcall_pbt::commit out;
  out.set_session_id(value.session_id);
  out.set_session_pid(value.session_pid);
  out.set_sudo_user(value.sudo_user);
  out.set_user(value.user);
  out.set_dry_run(value.dry_run);
  out.set_atomic(value.atomic);
  out.set_background(value.background);
  // `mutable_init` creates the submessage inside `out`, which owns it, so calling it without the
  // check would encode an empty status.
  if (value.init) copy_status(*value.init, *out.mutable_init());
  for (const tovconf::tovcall_pbt::call& c : value.calls) {
    auto* call = out.add_calls();
    call->set_script_name(c.script_name);
    if (c.tag_value) call->set_tag_value(*c.tag_value);
    if (c.arg_value) call->set_arg_value(*c.arg_value);
    if (c.reply) copy_status(*c.reply, *call->mutable_reply());
  }
  return out;
}

}  // namespace bench
