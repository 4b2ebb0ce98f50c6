{
  "targets": [
    {
      "target_name": "etf_napi",
      "variables": {
        "js_sources": [
          "src/napi/faults.js",
          "src/napi/terms.js",
          "src/decoder/builder.js",
          "src/encoder/walk.js",
          "src/napi/options.js",
          "src/entry_points.js",
          "src/napi/helpers.js"
        ]
      },
      "actions": [
        {
          "action_name": "embed_js",
          "inputs": ["src/napi/embed_js.js", "src/format/protocol.js", "<@(js_sources)"],
          "outputs": ["<(INTERMEDIATE_DIR)/js_sources.cc", "<(INTERMEDIATE_DIR)/protocol.h"],
          "action": ["node", "src/napi/embed_js.js", "<@(_outputs)", "<@(js_sources)"],
          "process_outputs_as_sources": 1,
          "message": "Embedding the add-on's JavaScript and writing protocol.h"
        }
      ],
      "include_dirs": ["src", "<(INTERMEDIATE_DIR)"],
      "sources": [
        "src/addon.cc",
        "src/decode_entry.cc",
        "src/encode_entry.cc",
        "src/napi/allocator.cc",
        "src/napi/error_code.cc",
        "src/napi/fatal.cc",
        "src/napi/host_symbols.cc",
        "src/napi/fault.cc",
        "src/napi/js_helpers.cc",
        "src/napi/property_key.cc",
        "src/napi/zlib_functions.cc",
        "src/decoder/atoms_and_binaries.cc",
        "src/decoder/build_call.cc",
        "src/decoder/compressed.cc",
        "src/decoder/containers.cc",
        "src/decoder/decode_options.cc",
        "src/decoder/decoder.cc",
        "src/decoder/float_text.cc",
        "src/decoder/heap_room.cc",
        "src/decoder/identifiers.cc",
        "src/decoder/numbers.cc",
        "src/encoder/output_buffer.cc",
        "src/encoder/term_order.cc",
        "src/encoder/writer.cc"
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
