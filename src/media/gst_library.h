/*
 * Lets the program call GStreamer by its usual names without linking it. One list of function
 * names does the work: it declares a struct of typed pointers, load() fills them from the shared
 * libraries, and a macro for each function turns later uses of its name into a read of that
 * struct. A caller includes this header, waits for load() to answer true, then writes ordinary
 * GStreamer code. The order inside matters: GStreamer's own headers come first, so that its
 * declarations keep their real names, then the struct, then the macros.
 */
#pragma once
// GStreamer, loaded the first time a call, a ring tone, a recording or a video needs it rather
// than with the program: a start maps none of GStreamer's libraries and what they bring in (20
// libraries; 1.7 MiB less resident at the first frame).
//
// The code that uses GStreamer includes this header instead of GStreamer's own. It declares
// GStreamer's API as usual, then routes each GStreamer function this program calls through a
// table that load() fills from the libraries. The program does not link GStreamer, so a call of
// a function missing from the table fails to link, naming the function to add to the list.
// GStreamer's inline reference counting is turned off here so that it goes through the table too.
#ifndef GST_DISABLE_MINIOBJECT_INLINE_FUNCTIONS
#define GST_DISABLE_MINIOBJECT_INLINE_FUNCTIONS
#endif
#ifndef GST_USE_UNSTABLE_API
#define GST_USE_UNSTABLE_API // the WebRTC library's headers say they may change
#endif
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <QString>

// The list is an X-macro: whoever expands it passes the macro to apply to each name. The struct
// below makes a member of each entry, and gst_library.cpp makes a dlsym lookup of the same entry,
// so the two cannot drift apart. A new function needs an entry here and a routing macro further
// down; without the entry, the macro names a member that does not exist and the call does not
// compile. Each entry is also a requirement: one name that the installed libraries lack makes
// load() answer false for the whole table.
#define TAVO_GST_FUNCTIONS(X) \
    X(gst_app_sink_get_type) \
    X(gst_app_sink_pull_sample) \
    X(gst_app_sink_set_callbacks) \
    X(gst_app_src_end_of_stream) \
    X(gst_app_src_get_caps) \
    X(gst_app_src_get_type) \
    X(gst_app_src_push_buffer) \
    X(gst_app_src_set_caps) \
    X(gst_bin_add) \
    X(gst_bin_add_many) \
    X(gst_bin_get_by_name) \
    X(gst_bin_get_type) \
    X(gst_bin_remove) \
    X(gst_buffer_copy) \
    X(gst_buffer_get_size) \
    X(gst_buffer_map) \
    X(gst_buffer_new_memdup) \
    X(gst_buffer_unmap) \
    X(gst_bus_pop_filtered) \
    X(gst_bus_set_sync_handler) \
    X(gst_bus_timed_pop_filtered) \
    X(gst_caps_from_string) \
    X(gst_caps_get_size) \
    X(gst_caps_get_structure) \
    X(gst_caps_is_empty) \
    X(gst_caps_is_equal) \
    X(gst_caps_unref) \
    X(gst_clock_get_time) \
    X(gst_core_error_quark) \
    X(gst_device_create_element) \
    X(gst_device_get_caps) \
    X(gst_device_get_display_name) \
    X(gst_device_get_properties) \
    X(gst_device_get_type) \
    X(gst_device_monitor_add_filter) \
    X(gst_device_monitor_get_devices) \
    X(gst_device_monitor_new) \
    X(gst_device_provider_factory_list_get_device_providers) \
    X(gst_element_factory_find) \
    X(gst_element_factory_list_filter) \
    X(gst_element_factory_list_get_elements) \
    X(gst_element_factory_list_is_type) \
    X(gst_element_factory_make) \
    X(gst_element_get_base_time) \
    X(gst_element_get_bus) \
    X(gst_element_get_clock) \
    X(gst_element_get_factory) \
    X(gst_element_get_state) \
    X(gst_element_get_static_pad) \
    X(gst_element_get_type) \
    X(gst_element_link) \
    X(gst_element_link_many) \
    X(gst_element_release_request_pad) \
    X(gst_element_request_pad_simple) \
    X(gst_element_send_event) \
    X(gst_element_set_state) \
    X(gst_element_sync_state_with_parent) \
    X(gst_event_new_custom) \
    X(gst_event_new_eos) \
    X(gst_init) \
    X(gst_message_get_structure) \
    X(gst_message_parse_error) \
    X(gst_message_unref) \
    X(gst_mini_object_make_writable) \
    X(gst_object_get_parent) \
    X(gst_object_get_type) \
    X(gst_object_has_as_ancestor) \
    X(gst_object_ref) \
    X(gst_object_ref_sink) \
    X(gst_object_unref) \
    X(gst_pad_add_probe) \
    X(gst_pad_get_current_caps) \
    X(gst_pad_get_peer) \
    X(gst_pad_link) \
    X(gst_pad_query_caps) \
    X(gst_pad_send_event) \
    X(gst_pad_unlink) \
    X(gst_parse_bin_from_description) \
    X(gst_parse_bin_from_description_full) \
    X(gst_parse_error_quark) \
    X(gst_parse_launch_full) \
    X(gst_pipeline_new) \
    X(gst_plugin_feature_get_type) \
    X(gst_plugin_feature_list_free) \
    X(gst_plugin_feature_load) \
    X(gst_promise_get_reply) \
    X(gst_promise_new_with_change_func) \
    X(gst_promise_unref) \
    X(gst_promise_wait) \
    X(gst_registry_get) \
    X(gst_registry_lookup_feature) \
    X(gst_resource_error_quark) \
    X(gst_sample_get_buffer) \
    X(gst_sample_get_caps) \
    X(gst_sample_ref) \
    X(gst_sample_unref) \
    X(gst_sdp_media_attributes_len) \
    X(gst_sdp_media_get_attribute) \
    X(gst_sdp_media_get_attribute_val) \
    X(gst_sdp_media_get_media) \
    X(gst_sdp_media_get_port) \
    X(gst_sdp_message_as_text) \
    X(gst_sdp_message_free) \
    X(gst_sdp_message_get_media) \
    X(gst_sdp_message_medias_len) \
    X(gst_sdp_message_new) \
    X(gst_sdp_message_parse_buffer) \
    X(gst_stream_error_quark) \
    X(gst_structure_free) \
    X(gst_structure_get) \
    X(gst_structure_get_boolean) \
    X(gst_structure_get_int) \
    X(gst_structure_get_name) \
    X(gst_structure_get_string) \
    X(gst_structure_get_type) \
    X(gst_structure_get_value) \
    X(gst_structure_has_field) \
    X(gst_structure_has_field_typed) \
    X(gst_structure_has_name) \
    X(gst_structure_n_fields) \
    X(gst_structure_new) \
    X(gst_structure_nth_field_name) \
    X(gst_util_set_object_arg) \
    X(gst_value_get_structure) \
    X(gst_webrtc_session_description_free) \
    X(gst_webrtc_session_description_get_type) \
    X(gst_webrtc_session_description_new)

namespace tavo::gst {

// Each pointer is null until loading fills it. A member has its function's own name, which lets a
// single macro argument serve as member name, source of the type and text to look up. The struct
// has to stand above the routing macros: with them in force, the names passed through the list
// would be replaced before they could become members.
struct Functions {
// For gst_init this gives `decltype(&::gst_init) gst_init = nullptr;`. The leading `::` picks
// GStreamer's global function rather than the member being declared, and decltype takes over the
// exact prototype, so calls through the table are type-checked like direct ones. The operand is
// not evaluated, so naming the function here creates no link-time reference to the library.
#define TAVO_GST_MEMBER(name) decltype(&::name) name = nullptr;
    // The table is filled by name, not by position, so the list may be in any order; a name listed
    // twice would be a duplicate member and fail to compile.
    TAVO_GST_FUNCTIONS(TAVO_GST_MEMBER)
#undef TAVO_GST_MEMBER
};

// Loads GStreamer's libraries and fills the table, once per process, from any thread. False when
// they cannot be loaded (`why`: the loader's reason); nothing of GStreamer may be called then.
bool load(QString *why = nullptr);

// The table: only once load() has answered true.
const Functions &functions();

} // namespace tavo::gst

// The routing (left out where the table itself is filled).
#ifndef TAVO_GST_LIBRARY_SOURCE
#define gst_app_sink_get_type (::tavo::gst::functions().gst_app_sink_get_type)
// The macros take no parameters, so they work for a call and also where a function is passed as a
// value, such as a callback. The preprocessor does not expand the name again inside its own
// replacement, which leaves the member access intact. They affect any later use of the identifier,
// including one in a header included after this one. Each use goes through functions(), whose
// check for a successful load is only a Q_ASSERT, so a caller cannot count on it in a release
// build.
#define gst_app_sink_pull_sample (::tavo::gst::functions().gst_app_sink_pull_sample)
// The callbacks run on GStreamer's streaming threads, not on the thread that sets them, so the
// data they share with other code needs its own protection.
#define gst_app_sink_set_callbacks (::tavo::gst::functions().gst_app_sink_set_callbacks)
#define gst_app_src_end_of_stream (::tavo::gst::functions().gst_app_src_end_of_stream)
#define gst_app_src_get_caps (::tavo::gst::functions().gst_app_src_get_caps)
// The `_get_type` entries are needed even where no caller writes them: cast and check macros such
// as GST_APP_SRC() expand to these calls.
#define gst_app_src_get_type (::tavo::gst::functions().gst_app_src_get_type)
// Takes over the caller's reference to the buffer whatever it returns; releasing the buffer
// afterwards would drop a reference too many.
#define gst_app_src_push_buffer (::tavo::gst::functions().gst_app_src_push_buffer)
#define gst_app_src_set_caps (::tavo::gst::functions().gst_app_src_set_caps)
#define gst_bin_add (::tavo::gst::functions().gst_bin_add)
// The `...` is part of the pointer's type, so variadic calls work through the table; the argument
// list still has to end with a null pointer.
#define gst_bin_add_many (::tavo::gst::functions().gst_bin_add_many)
// A found element comes with a new reference that the caller drops with gst_object_unref.
#define gst_bin_get_by_name (::tavo::gst::functions().gst_bin_get_by_name)
#define gst_bin_get_type (::tavo::gst::functions().gst_bin_get_type)
// The bin gives up its reference here, so an element that has to outlive the removal needs a
// gst_object_ref beforehand.
#define gst_bin_remove (::tavo::gst::functions().gst_bin_remove)
#define gst_buffer_copy (::tavo::gst::functions().gst_buffer_copy)
#define gst_buffer_get_size (::tavo::gst::functions().gst_buffer_get_size)
// A successful map needs a matching gst_buffer_unmap, and the mapped pointer may be used only
// between the two.
#define gst_buffer_map (::tavo::gst::functions().gst_buffer_map)
#define gst_buffer_new_memdup (::tavo::gst::functions().gst_buffer_new_memdup)
#define gst_buffer_unmap (::tavo::gst::functions().gst_buffer_unmap)
#define gst_bus_pop_filtered (::tavo::gst::functions().gst_bus_pop_filtered)
// The handler runs on whichever thread posts the message, before the message is queued on the bus.
#define gst_bus_set_sync_handler (::tavo::gst::functions().gst_bus_set_sync_handler)
#define gst_bus_timed_pop_filtered (::tavo::gst::functions().gst_bus_timed_pop_filtered)
#define gst_caps_from_string (::tavo::gst::functions().gst_caps_from_string)
#define gst_caps_get_size (::tavo::gst::functions().gst_caps_get_size)
// The structure still belongs to the caps: it is not freed by the caller and must not be used once
// the caps are gone.
#define gst_caps_get_structure (::tavo::gst::functions().gst_caps_get_structure)
#define gst_caps_is_empty (::tavo::gst::functions().gst_caps_is_empty)
#define gst_caps_is_equal (::tavo::gst::functions().gst_caps_is_equal)
// Normally an inline function in GStreamer's headers, like gst_buffer_copy, gst_message_unref and
// gst_sample_unref. Inline bodies are parsed before these macros exist, so they would refer to the
// library directly and bypass the table.
#define gst_caps_unref (::tavo::gst::functions().gst_caps_unref)
#define gst_clock_get_time (::tavo::gst::functions().gst_clock_get_time)
// GST_CORE_ERROR expands to this call, so comparing an error's domain needs the table as well; the
// parse, resource and stream quarks are here for the same use.
#define gst_core_error_quark (::tavo::gst::functions().gst_core_error_quark)
#define gst_device_create_element (::tavo::gst::functions().gst_device_create_element)
#define gst_device_get_caps (::tavo::gst::functions().gst_device_get_caps)
#define gst_device_get_display_name (::tavo::gst::functions().gst_device_get_display_name)
#define gst_device_get_properties (::tavo::gst::functions().gst_device_get_properties)
#define gst_device_get_type (::tavo::gst::functions().gst_device_get_type)
#define gst_device_monitor_add_filter (::tavo::gst::functions().gst_device_monitor_add_filter)
#define gst_device_monitor_get_devices (::tavo::gst::functions().gst_device_monitor_get_devices)
#define gst_device_monitor_new (::tavo::gst::functions().gst_device_monitor_new)
#define gst_device_provider_factory_list_get_device_providers (::tavo::gst::functions().gst_device_provider_factory_list_get_device_providers)
#define gst_element_factory_find (::tavo::gst::functions().gst_element_factory_find)
#define gst_element_factory_list_filter (::tavo::gst::functions().gst_element_factory_list_filter)
#define gst_element_factory_list_get_elements (::tavo::gst::functions().gst_element_factory_list_get_elements)
#define gst_element_factory_list_is_type (::tavo::gst::functions().gst_element_factory_list_is_type)
// Returns null when no installed plugin provides the element, which loading the libraries does not
// rule out. A new element's reference is floating, and the bin it is added to takes it over.
#define gst_element_factory_make (::tavo::gst::functions().gst_element_factory_make)
#define gst_element_get_base_time (::tavo::gst::functions().gst_element_get_base_time)
#define gst_element_get_bus (::tavo::gst::functions().gst_element_get_bus)
#define gst_element_get_clock (::tavo::gst::functions().gst_element_get_clock)
#define gst_element_get_factory (::tavo::gst::functions().gst_element_get_factory)
#define gst_element_get_state (::tavo::gst::functions().gst_element_get_state)
#define gst_element_get_static_pad (::tavo::gst::functions().gst_element_get_static_pad)
#define gst_element_get_type (::tavo::gst::functions().gst_element_get_type)
#define gst_element_link (::tavo::gst::functions().gst_element_link)
#define gst_element_link_many (::tavo::gst::functions().gst_element_link_many)
#define gst_element_release_request_pad (::tavo::gst::functions().gst_element_release_request_pad)
// A pad obtained this way goes back through gst_element_release_request_pad, and the caller's own
// reference is dropped separately.
#define gst_element_request_pad_simple (::tavo::gst::functions().gst_element_request_pad_simple)
// The event's reference passes to the element, so the caller does not release it.
#define gst_element_send_event (::tavo::gst::functions().gst_element_send_event)
// An element has to be brought back to GST_STATE_NULL before its last reference is dropped.
#define gst_element_set_state (::tavo::gst::functions().gst_element_set_state)
// An element added to a bin that is already running does not follow the bin's state by itself;
// this call brings it up.
#define gst_element_sync_state_with_parent (::tavo::gst::functions().gst_element_sync_state_with_parent)
#define gst_event_new_custom (::tavo::gst::functions().gst_event_new_custom)
#define gst_event_new_eos (::tavo::gst::functions().gst_event_new_eos)
// load() only resolves symbols and does not initialise GStreamer, so this still has to run before
// the other functions are used.
#define gst_init (::tavo::gst::functions().gst_init)
#define gst_message_get_structure (::tavo::gst::functions().gst_message_get_structure)
// The error and the debug text come out as copies that the caller frees with g_error_free and
// g_free.
#define gst_message_parse_error (::tavo::gst::functions().gst_message_parse_error)
#define gst_message_unref (::tavo::gst::functions().gst_message_unref)
// Macros such as gst_buffer_make_writable() expand to this. It consumes the reference passed in
// and may return a copy, so the result has to replace the old pointer.
#define gst_mini_object_make_writable (::tavo::gst::functions().gst_mini_object_make_writable)
#define gst_object_get_parent (::tavo::gst::functions().gst_object_get_parent)
#define gst_object_get_type (::tavo::gst::functions().gst_object_get_type)
#define gst_object_has_as_ancestor (::tavo::gst::functions().gst_object_has_as_ancestor)
#define gst_object_ref (::tavo::gst::functions().gst_object_ref)
#define gst_object_ref_sink (::tavo::gst::functions().gst_object_ref_sink)
#define gst_object_unref (::tavo::gst::functions().gst_object_unref)
#define gst_pad_add_probe (::tavo::gst::functions().gst_pad_add_probe)
#define gst_pad_get_current_caps (::tavo::gst::functions().gst_pad_get_current_caps)
#define gst_pad_get_peer (::tavo::gst::functions().gst_pad_get_peer)
#define gst_pad_link (::tavo::gst::functions().gst_pad_link)
#define gst_pad_query_caps (::tavo::gst::functions().gst_pad_query_caps)
#define gst_pad_send_event (::tavo::gst::functions().gst_pad_send_event)
#define gst_pad_unlink (::tavo::gst::functions().gst_pad_unlink)
#define gst_parse_bin_from_description (::tavo::gst::functions().gst_parse_bin_from_description)
#define gst_parse_bin_from_description_full (::tavo::gst::functions().gst_parse_bin_from_description_full)
#define gst_parse_error_quark (::tavo::gst::functions().gst_parse_error_quark)
#define gst_parse_launch_full (::tavo::gst::functions().gst_parse_launch_full)
#define gst_pipeline_new (::tavo::gst::functions().gst_pipeline_new)
#define gst_plugin_feature_get_type (::tavo::gst::functions().gst_plugin_feature_get_type)
#define gst_plugin_feature_list_free (::tavo::gst::functions().gst_plugin_feature_list_free)
#define gst_plugin_feature_load (::tavo::gst::functions().gst_plugin_feature_load)
// The reply belongs to the promise, so it has to be read or copied before the promise is released.
#define gst_promise_get_reply (::tavo::gst::functions().gst_promise_get_reply)
#define gst_promise_new_with_change_func (::tavo::gst::functions().gst_promise_new_with_change_func)
#define gst_promise_unref (::tavo::gst::functions().gst_promise_unref)
#define gst_promise_wait (::tavo::gst::functions().gst_promise_wait)
#define gst_registry_get (::tavo::gst::functions().gst_registry_get)
#define gst_registry_lookup_feature (::tavo::gst::functions().gst_registry_lookup_feature)
#define gst_resource_error_quark (::tavo::gst::functions().gst_resource_error_quark)
// The buffer is borrowed from the sample; keeping it after gst_sample_unref needs a reference of
// its own.
#define gst_sample_get_buffer (::tavo::gst::functions().gst_sample_get_buffer)
#define gst_sample_get_caps (::tavo::gst::functions().gst_sample_get_caps)
#define gst_sample_ref (::tavo::gst::functions().gst_sample_ref)
#define gst_sample_unref (::tavo::gst::functions().gst_sample_unref)
#define gst_sdp_media_attributes_len (::tavo::gst::functions().gst_sdp_media_attributes_len)
#define gst_sdp_media_get_attribute (::tavo::gst::functions().gst_sdp_media_get_attribute)
#define gst_sdp_media_get_attribute_val (::tavo::gst::functions().gst_sdp_media_get_attribute_val)
#define gst_sdp_media_get_media (::tavo::gst::functions().gst_sdp_media_get_media)
#define gst_sdp_media_get_port (::tavo::gst::functions().gst_sdp_media_get_port)
// The text is newly allocated and is freed with g_free.
#define gst_sdp_message_as_text (::tavo::gst::functions().gst_sdp_message_as_text)
#define gst_sdp_message_free (::tavo::gst::functions().gst_sdp_message_free)
#define gst_sdp_message_get_media (::tavo::gst::functions().gst_sdp_message_get_media)
#define gst_sdp_message_medias_len (::tavo::gst::functions().gst_sdp_message_medias_len)
#define gst_sdp_message_new (::tavo::gst::functions().gst_sdp_message_new)
#define gst_sdp_message_parse_buffer (::tavo::gst::functions().gst_sdp_message_parse_buffer)
#define gst_stream_error_quark (::tavo::gst::functions().gst_stream_error_quark)
#define gst_structure_free (::tavo::gst::functions().gst_structure_free)
// Takes triples of field name, type and address, ended by a null pointer, and answers false if any
// field is missing or of another type.
#define gst_structure_get (::tavo::gst::functions().gst_structure_get)
#define gst_structure_get_boolean (::tavo::gst::functions().gst_structure_get_boolean)
#define gst_structure_get_int (::tavo::gst::functions().gst_structure_get_int)
#define gst_structure_get_name (::tavo::gst::functions().gst_structure_get_name)
#define gst_structure_get_string (::tavo::gst::functions().gst_structure_get_string)
// GST_TYPE_STRUCTURE reads a variable of the library instead of calling a function, and the table
// holds only functions, so the type has to be obtained through this call.
#define gst_structure_get_type (::tavo::gst::functions().gst_structure_get_type)
#define gst_structure_get_value (::tavo::gst::functions().gst_structure_get_value)
#define gst_structure_has_field (::tavo::gst::functions().gst_structure_has_field)
#define gst_structure_has_field_typed (::tavo::gst::functions().gst_structure_has_field_typed)
#define gst_structure_has_name (::tavo::gst::functions().gst_structure_has_name)
#define gst_structure_n_fields (::tavo::gst::functions().gst_structure_n_fields)
#define gst_structure_new (::tavo::gst::functions().gst_structure_new)
#define gst_structure_nth_field_name (::tavo::gst::functions().gst_structure_nth_field_name)
#define gst_util_set_object_arg (::tavo::gst::functions().gst_util_set_object_arg)
#define gst_value_get_structure (::tavo::gst::functions().gst_value_get_structure)
#define gst_webrtc_session_description_free (::tavo::gst::functions().gst_webrtc_session_description_free)
#define gst_webrtc_session_description_get_type (::tavo::gst::functions().gst_webrtc_session_description_get_type)
// The new description takes over the SDP message, which is then freed by
// gst_webrtc_session_description_free and not separately.
#define gst_webrtc_session_description_new (::tavo::gst::functions().gst_webrtc_session_description_new)
#endif
