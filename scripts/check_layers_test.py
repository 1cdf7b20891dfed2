#!/usr/bin/python3
"""Tests of scripts/check-layers on small trees of its own.

Run: /usr/bin/python3 scripts/check_layers_test.py
"""

import importlib.machinery
import importlib.util
import os
import tempfile
import unittest

_path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check-layers")
_loader = importlib.machinery.SourceFileLoader("check_layers", _path)
_spec = importlib.util.spec_from_loader("check_layers", _loader)
layers = importlib.util.module_from_spec(_spec)
_loader.exec_module(layers)

# A tree that keeps every rule: the files, then what the cases change.
CLEAN = {
    "base/CMakeLists.txt": "slogar_package(base DEPS nlohmann_json::nlohmann_json)\n",
    "base/error.h": "#include <string>\n",
    "base/clock.h": '#include "base/error.h"\n',
    "base/clock.cpp": '#include "base/clock.h"\n',
    "base/clock_fake.h": '#include "base/clock.h"\n',
    "base/clock_fake.cpp": '#include "base/clock_fake.h"\n',
    "win/CMakeLists.txt": "if(WIN32)\n  slogar_package(win DEPS base)\nelse()\n"
                          "  slogar_package(win DEPS base PkgConfig::CURL)\nendif()\n",
    "win/files.h": '#include "base/error.h"\n',
    "core/CMakeLists.txt": "# config first\nslogar_package(config MATCH \"config*\" DEPS base win)\n"
                           "slogar_package(core EXCLUDE \"config*\"\n"
                           "               DEPS base win config diarize\n"
                           "               TEST_DEPS base_fakes)\n",
    "core/config.h": '#include "base/error.h"\n#include "win/files.h"\n',
    "core/app.h": '#include "core/config.h"\n#include "diarize/diarize.h"\n',
    "core/app_test.cpp": '#include "base/clock_fake.h"\n#include "diarize/tone_testing.h"\n',
    "diarize/CMakeLists.txt": "slogar_package(diarize DEPS base win config ort TEST_DEPS ort_fakes)\n",
    "diarize/diarize.h": '#include "base/error.h"\n',
    "diarize/network.h": '#include "diarize/diarize.h"\n#include "ort/ort.h"\n',
    "diarize/tone_testing.h": '#include "diarize/diarize.h"\n',
    "diarize/network_test.cpp": '  #  include "ort/shim_fake.h"\n',
    "ort/CMakeLists.txt": "slogar_package(ort DEPS base win)\n",
    "ort/ort.h": '#include "base/error.h"\n',
    "ort/shim_fake.h": '#include "ort/ort.h"\n',
    "ort/shim_fake.cpp": '#include "ort/shim_fake.h"\n',
    "setup/CMakeLists.txt": "slogar_package(setup DEPS base win config)\n",
    "setup/testarchive.h": "#include <string>\n",
    "setup/testarchive_fake.cpp": '#include "setup/testarchive.h"\n',
    "setup/install.h": '#include "core/config.h"\n',
    "ui/app.js": "",
}


def run(changes):
    with tempfile.TemporaryDirectory() as root:
        tree = dict(CLEAN)
        tree.update(changes)
        for rel, text in tree.items():
            if text is None:
                continue
            path = os.path.join(root, "src", rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        return layers.check(root)


class CheckLayersTest(unittest.TestCase):
    def test_a_tree_that_keeps_the_rules_passes(self):
        self.assertEqual(run({}), [])

    def test_each_fault_is_named_with_its_file_and_line(self):
        cases = [
            ("a lower package includes a higher one",
             {"base/error.h": '#include <string>\n\n#include "win/files.h"\n'},
             "src/base/error.h:3: base includes win/files.h, but base may not use win"),
            ("the config files are not the core",
             {"core/config.h": '#include "core/app.h"\n'},
             "src/core/config.h:1: config includes core/app.h, but config may not use core"),
            ("packages of one layer stay apart",
             {"setup/install.h": '#include "diarize/diarize.h"\n'},
             "src/setup/install.h:1: setup includes diarize/diarize.h, but setup may not use diarize"),
            ("an undeclared library",
             {"setup/CMakeLists.txt": "slogar_package(setup DEPS base win)\n"},
             "src/setup/install.h:1: setup includes core/config.h, but setup's CMakeLists.txt does not "
             "declare config (DEPS)"),
            ("a test dependency is not the library's",
             {"core/app.h": '#include "base/clock_fake.h"\n'},
             "src/core/app.h:1: core includes base/clock_fake.h: a test-only header in library code"),
            ("a header only a fake implements is test-only",
             {"core/app.h": '#include "setup/testarchive.h"\n'},
             "src/core/app.h:1: core includes setup/testarchive.h: a test-only header in library code"),
            ("tests need the fakes declared",
             {"core/CMakeLists.txt": "slogar_package(config MATCH \"config*\" DEPS base win)\n"
                                     "slogar_package(core DEPS base win config diarize)\n"},
             "src/core/app_test.cpp:1: core includes base/clock_fake.h, but core's CMakeLists.txt does "
             "not declare base_fakes"),
            ("outside users keep to the public header",
             {"core/app.h": '#include "diarize/network.h"\n'},
             "src/core/app.h:1: core includes diarize/network.h: outside diarize use diarize/diarize.h"),
            ("every package is in the table",
             {"gadget/CMakeLists.txt": "slogar_package(gadget DEPS base)\n"},
             "src: the package gadget is not in the layer table of scripts/check-layers"),
        ]
        for name, changes, fault in cases:
            with self.subTest(name):
                self.assertEqual(run(changes), [fault])

    def test_a_test_may_use_its_test_deps_and_the_fakes_links(self):
        self.assertEqual(run({
            "diarize/CMakeLists.txt": "slogar_package(diarize DEPS base win config ort)\n"
                                      "target_link_libraries(diarize_fakes PUBLIC ort_fakes)\n",
        }), [])


if __name__ == "__main__":
    unittest.main()
