{
  "targets": [
    {
      "target_name": "etf_napi",
      "variables": {
        "js_sources": [
          "napi/intrinsics.js",
          "napi/faults.js",
          "napi/terms.js",
          "napi/term_fields.js",
          "decoder/builder.js",
          "encoder/walk.js",
          "encoder/output.js",
          "napi/options.js",
          "entry_points.js",
          "napi/helpers.js"
        ]
      },
      "actions": [
        {
          "action_name": "embed_js",
          "inputs": ["napi/embed_js.js", "format/protocol.js", "<@(js_sources)"],
          "outputs": ["<(INTERMEDIATE_DIR)/js_sources.cc", "<(INTERMEDIATE_DIR)/protocol.h"],
          "action": ["node", "napi/embed_js.js", "<@(_outputs)", "<@(js_sources)"],
          "process_outputs_as_sources": 1,
          "message": "Embedding the add-on's JavaScript and writing protocol.h"
        }
      ],
      "include_dirs": [".", "<(INTERMEDIATE_DIR)"],
      "sources": [
        "addon.cc",
        "decode_entry.cc",
        "encode_entry.cc",
        "napi/allocator.cc",
        "napi/error_code.cc",
        "napi/fatal.cc",
        "napi/host_symbols.cc",
        "napi/fault.cc",
        "napi/js_helpers.cc",
        "napi/property_key.cc",
        "napi/zlib_functions.cc",
        "decoder/atoms_and_binaries.cc",
        "decoder/build_call.cc",
        "decoder/compressed.cc",
        "decoder/containers.cc",
        "decoder/decode_options.cc",
        "decoder/decoder.cc",
        "decoder/float_text.cc",
        "decoder/heap_room.cc",
        "decoder/identifiers.cc",
        "decoder/numbers.cc",
        "encoder/output_buffer.cc",
        "encoder/term_order.cc",
        "encoder/writer.cc"
      ],
      "defines": ["NAPI_VERSION=8"],
      "cflags!": ["-fno-exceptions"],
      "cflags_cc!": ["-std=gnu++17", "-std=gnu++14", "-fno-exceptions", "-fno-rtti"],
      "cflags_cc": [
        "-std=c++20",
        "-Wall",
        "-Wextra",
        "-Werror",
        "-fno-exceptions",
        "-fno-rtti",
        "-fvisibility=hidden",
        "-O3"
      ],
      "xcode_settings": {
        "CLANG_CXX_LANGUAGE_STANDARD": "c++20",
        "GCC_ENABLE_CPP_EXCEPTIONS": "NO",
        "GCC_ENABLE_CPP_RTTI": "NO",
        "MACOSX_DEPLOYMENT_TARGET": "11.0",
        "OTHER_CPLUSPLUSFLAGS": ["-Wall", "-Wextra", "-fvisibility=hidden"]
      },
      "conditions": [
        ["OS=='win'", {
          "msbuild_toolset": "ClangCL",
          "defines": ["WIN32_LEAN_AND_MEAN", "NOMINMAX"],
          "msvs_settings": {
            "VCCLCompilerTool": {
              "AdditionalOptions": ["/std:c++20"],
              "ExceptionHandling": 0,
              "RuntimeTypeInfo": "false"
            }
          }
        }]
      ]
    }
  ]
}
