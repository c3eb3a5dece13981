"""The host stand-in vx, run as a user runs it: a temporary VELMORA_HOME, fake plugins
written as shell scripts, and a private copy of vx so that the real quillon beside the
build's vx stays out of the way (except in the one test that asks it for its namespace).
Needs nothing but the built binaries."""

import json
import os
import shutil
import signal
import stat
import subprocess
import tempfile
import unittest
from pathlib import Path

BIN = Path(os.environ.get("QUILLON_BIN") or Path(__file__).resolve().parents[2] / "build" / "bin")
TIMEOUT = 30

# A plugin in a few lines of shell: answers SendMetadata with a fixed document (and adds a
# line to the file FAKE_ASKED names, when set); otherwise
# prints its name, its arguments, one per line, and the two variables the host sets, then
# exits with FAKE_EXIT. Four commands do something else: "cat" echoes standard input,
# "die" kills itself with SIGTERM, "wait-int" waits for SIGINT and exits 5 on it, "settings"
# prints the trace and colour variables.
FAKE_PLUGIN = """#!/bin/sh
if [ "$#" -eq 1 ] && [ "$1" = SendMetadata ]; then
  [ -n "$FAKE_ASKED" ] && echo asked >> "$FAKE_ASKED"
  printf '%s' '{metadata}'
  exit {metadata_status}
fi
case "$1" in
  cat) exec cat ;;
  die) kill -TERM $$ ;;
  settings)
    printf 'trace:%s\ncolor:%s\n' "${{VELMORA_TRACE-unset}}" "${{VELMORA_COLOR-unset}}"
    exit 0 ;;
  wait-int)
    trap 'echo got-int; exit 5' INT
    echo ready
    while :; do sleep 0.05; done ;;
esac
echo "plugin:{name}"
for a in "$@"; do printf 'arg:%s\\n' "$a"; done
printf 'ns:%s\\ncli:%s\\n' "$VELMORA_PLUGIN_NAMESPACE" "$VELMORA_CLI"
exit "${{FAKE_EXIT:-0}}"
"""


def metadata(name="fake", version=(2, 1, 7), namespaces=None, commands=None):
    """A metadata document shaped like a real plugin's."""
    namespaces = namespaces or [("fk", "Fake things")]
    commands = commands if commands is not None else [
        ("fk", "a-long-name", "", "Does A"), ("fk", "b", "bb", "Does B")]
    return {
        "Name": name,
        "Version": dict(zip(("Major", "Minor", "Build"), version)),
        "MinCliVersion": {"Major": 0, "Minor": 0, "Build": 0},
        "Namespaces": [{"Name": n, "Description": d} for n, d in namespaces],
        "Commands": [{"Namespace": ns, "Name": n, "Alias": a, "Description": d,
                      "Usage": "", "Flags": []} for ns, n, a, d in commands],
    }


def setUpModule():
    global WORK, VX
    if not (BIN / "vx").exists():
        raise unittest.SkipTest(f"vx is not built in {BIN}")
    WORK = Path(tempfile.mkdtemp(prefix="vx-test-"))
    (WORK / "bin").mkdir()
    VX = WORK / "bin" / "vx"
    shutil.copy2(BIN / "vx", VX)


def tearDownModule():
    shutil.rmtree(WORK, ignore_errors=True)


class VxTest(unittest.TestCase):
    def setUp(self):
        self.tmp = Path(tempfile.mkdtemp(dir=WORK))
        self.config_dir = self.tmp / "home" / ".velmora"
        self.env = dict(os.environ, VELMORA_HOME=str(self.tmp / "home"),
                        VELMORA_PLUGIN_NAMESPACE="stale", VELMORA_CLI="stale")
        self.env.pop("FAKE_EXIT", None)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def vx(self, *args, vx=None, input=None, **env):
        return subprocess.run([str(vx or VX), *args], input=input, capture_output=True,
                              text=True, env=dict(self.env, **env), timeout=TIMEOUT)

    def write_plugin(self, file_name, document, metadata_status=0, folder=None):
        text = document if isinstance(document, str) else json.dumps(document)
        path = (folder or self.tmp) / file_name
        path.write_text(FAKE_PLUGIN.format(metadata=text, metadata_status=metadata_status,
                                           name=file_name))
        path.chmod(0o755)
        return path

    def install(self, document, file_name="fake"):
        result = self.vx("plugin", "install", str(self.write_plugin(file_name, document)))
        self.assertEqual(result.returncode, 0, result.stderr)
        return result


class NamespaceTest(VxTest):
    def test_namespace_help_lists_only_its_own_commands(self):
        self.install(metadata(namespaces=[("fk", "Fake things"), ("other", "Other things")],
                              commands=[("fk", "a-long-name", "", "Does A"),
                                        ("other", "hidden-from-fk", "", "Does C"),
                                        ("fk", "b", "bb", "Does B")]))
        fk_help = ("NAME:\n   fk - Fake things\n\nCOMMANDS:\n"
                   "   a-long-name   Does A\n"
                   "   b, bb         Does B\n\n"
                   "Enter 'vx fk <command> -h' to show the help of a command.\n")
        for args in ([], ["help"], ["-h"]):
            with self.subTest(args=args):
                result = self.vx("fk", *args)
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (0, fk_help, ""))
        result = self.vx("other")
        self.assertIn("   other - Other things\n", result.stdout)
        self.assertIn("   hidden-from-fk   Does C\n", result.stdout)
        self.assertNotIn("a-long-name", result.stdout)

    def test_command_gets_arguments_unchanged_and_host_variables(self):
        self.install(metadata())
        cases = [
            (["b"], "0"),
            (["a-long-name", "two words", "$HOME", "*", "--", "-h", ""], "3"),
            (["no-such-command", "x"], "1"),  # passed on: the plugin answers it
            (["help", "extra"], "0"),  # not the listing: two words go to the plugin
        ]
        for args, code in cases:
            with self.subTest(args=args):
                result = self.vx("fk", *args, FAKE_EXIT=code)
                expected = ("plugin:fake\n" + "".join(f"arg:{a}\n" for a in args) +
                            "ns:fk\ncli:vx\n")
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (int(code), expected, ""))

    def test_standard_input_reaches_the_plugin(self):
        self.install(metadata())
        result = self.vx("fk", "cat", input="line one\nline two\n")
        self.assertEqual((result.returncode, result.stdout), (0, "line one\nline two\n"))

    def test_plugin_killed_by_a_signal_gives_128_plus_signal(self):
        self.install(metadata())
        self.assertEqual(self.vx("fk", "die").returncode, 128 + signal.SIGTERM)

    def test_ctrl_c_goes_to_the_plugin_which_decides(self):
        self.install(metadata())
        # Like a terminal: SIGINT to the whole foreground process group.
        process = subprocess.Popen([str(VX), "fk", "wait-int"], stdout=subprocess.PIPE,
                                   text=True, env=self.env, start_new_session=True)
        try:
            self.assertEqual(process.stdout.readline(), "ready\n")
            os.killpg(process.pid, signal.SIGINT)
            self.assertEqual(process.wait(timeout=TIMEOUT), 5)
            self.assertEqual(process.stdout.read(), "got-int\n")
        finally:
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
            process.stdout.close()

    def test_installed_plugin_wins_over_the_one_beside_vx(self):
        bin_dir = self.tmp / "bin"
        bin_dir.mkdir()
        vx = bin_dir / "vx"
        shutil.copy2(VX, vx)
        self.write_plugin("quillon", metadata(name="quillon", namespaces=[("qn", "Q")]),
                          folder=bin_dir)
        self.assertTrue(self.vx("qn", "x", vx=vx).stdout.startswith("plugin:quillon\n"))

        self.install(metadata(name="alt", namespaces=[("qn", "Q")]), file_name="alt")
        self.assertTrue(self.vx("qn", "x", vx=vx).stdout.startswith("plugin:alt\n"))

    def test_unknown_namespace_fails_and_names_unreadable_plugins(self):
        self.install(metadata())
        broken = self.config_dir / "plugins" / "broken"
        broken.mkdir()
        self.write_plugin("broken", "not json", folder=broken)

        # A broken plugin does not stand in the way of a working one...
        self.assertEqual(self.vx("fk", "b").returncode, 0)
        # ...and is named when nothing serves the namespace.
        result = self.vx("nosuch", "b")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, "")
        lines = result.stderr.splitlines()
        self.assertEqual(lines[0], f"vx: cannot read the metadata of {broken / 'broken'}: "
                                   "the answer is not valid JSON")
        self.assertEqual(lines[1], "vx: no plugin serves the namespace 'nosuch'")
        self.assertEqual(lines[2], "Usage:")


class StoredMetadataTest(VxTest):
    def test_a_command_starts_its_plugin_once_until_the_plugin_changes(self):
        asked = self.tmp / "asked"
        self.env["FAKE_ASKED"] = str(asked)
        self.install(metadata())
        self.assertEqual(asked.read_text().count("asked"), 1)  # install asks
        for _ in range(2):
            self.assertEqual(self.vx("fk", "b").stdout.splitlines()[0], "plugin:fake")
        self.assertEqual(asked.read_text().count("asked"), 1)

        installed = self.config_dir / "plugins" / "fake" / "fake"
        os.utime(installed, ns=(0, installed.stat().st_mtime_ns + 10**9))
        self.assertEqual(self.vx("fk", "b").returncode, 0)
        self.assertEqual(self.vx("fk", "b").returncode, 0)
        self.assertEqual(asked.read_text().count("asked"), 2)  # once after the change

    def test_a_copy_without_namespace_names_is_asked_again_once(self):
        # Running a command reads the names beside the document, never the document itself.
        asked = self.tmp / "asked"
        self.env["FAKE_ASKED"] = str(asked)
        self.install(metadata(namespaces=[("fk", "Fake things"), ("fk2", "")]))
        stored = next((self.config_dir / "metadata").iterdir())
        record = json.loads(stored.read_text())
        self.assertEqual(record["Namespaces"], ["fk", "fk2"])
        del record["Namespaces"]
        stored.write_text(json.dumps(record))
        for _ in range(2):
            self.assertEqual(self.vx("fk2", "b").stdout.splitlines()[0], "plugin:fake")
        self.assertEqual(asked.read_text().count("asked"), 2)
        self.assertEqual(json.loads(stored.read_text())["Namespaces"], ["fk", "fk2"])

    def test_a_stored_copy_that_does_not_match_is_asked_again(self):
        self.install(metadata())
        stored = list((self.config_dir / "metadata").iterdir())
        self.assertEqual(len(stored), 1)
        stored[0].write_text("{not json")
        self.assertEqual(self.vx("fk", "b").returncode, 0)
        self.assertEqual(json.loads(stored[0].read_text())["Executable"],
                         str(self.config_dir / "plugins" / "fake" / "fake"))


class PluginCommandTest(VxTest):
    def test_reinstall_keeps_settings_and_never_truncates_the_old_copy(self):
        self.install(metadata(version=(2, 1, 7)))
        folder = self.config_dir / "plugins" / "fake"
        (folder / "config.json").write_text('{"endpoint": "https://example"}')
        installed = folder / "fake"
        old_content = installed.read_bytes()

        with open(installed, "rb") as running_copy:
            result = self.install(metadata(version=(2, 1, 8)))
            self.assertEqual(running_copy.read(), old_content)

        self.assertEqual(result.stdout, "Plugin fake 2.1.8 installed.\n")
        self.assertEqual(installed.read_bytes(), (self.tmp / "fake").read_bytes())
        self.assertEqual(stat.S_IMODE(installed.stat().st_mode), 0o755)
        self.assertEqual((folder / "config.json").read_text(), '{"endpoint": "https://example"}')
        self.assertEqual(sorted(p.name for p in folder.iterdir()), ["config.json", "fake"])

    def test_install_refuses_what_is_no_plugin(self):
        good = metadata()
        no_name = {k: v for k, v in good.items() if k != "Name"}
        cases = {
            "not json": ("not json", 0),
            "no name": (no_name, 0),
            "name with a slash": (dict(good, Name="../evil"), 0),
            "version not a number": (dict(good, Version={"Major": "1", "Minor": 0, "Build": 0}), 0),
            "namespaces not a list": (dict(good, Namespaces={"Name": "fk"}), 0),
            "metadata request fails": (good, 2),
        }
        for label, (document, status) in cases.items():
            with self.subTest(label):
                path = self.write_plugin("candidate", document, metadata_status=status)
                result = self.vx("plugin", "install", str(path))
                self.assertEqual(result.returncode, 1)
                self.assertTrue(result.stderr.startswith(
                    f"vx: cannot read the metadata of {path}: "), result.stderr)
                self.assertEqual(result.stdout, "")
        not_executable = self.tmp / "plain"
        not_executable.write_text("#!/bin/sh\n")
        for path in (self.tmp / "missing", not_executable):
            with self.subTest(path=path.name):
                result = self.vx("plugin", "install", str(path))
                self.assertEqual(result.returncode, 1)
                self.assertTrue(result.stderr.startswith("vx: "), result.stderr)
        plugins = self.config_dir / "plugins"
        self.assertEqual(list(plugins.iterdir()) if plugins.exists() else [], [])

    def test_list_shows_installed_plugins_sorted(self):
        self.assertEqual(self.vx("plugin", "list").stdout, "No plugins installed.\n")
        self.install(metadata(name="zeta", version=(1, 12, 300),
                              namespaces=[("z1", ""), ("z2", "")]), file_name="z")
        self.install(metadata(name="alpha", version=(0, 0, 1)), file_name="a")
        result = self.vx("plugin", "list")
        self.assertEqual((result.returncode, result.stdout),
                         (0, "NAME    VERSION    NAMESPACES\n"
                             "alpha   0.0.1      fk\n"
                             "zeta    1.12.300   z1, z2\n"))


class ConfigCommandTest(VxTest):
    def config_file(self):
        return self.config_dir / "config.json"

    def test_sets_members_and_keeps_the_others(self):
        cases = [
            (["--locale", "fr_FR"], {"Locale": "fr_FR"}),
            (["--trace=/var/log/trace file.txt"], {"Trace": "/var/log/trace file.txt"}),
            (["--color", "false", "--locale", "ja_JP"], {"ColorEnabled": "false",
                                                         "Locale": "ja_JP"}),
        ]
        before = {"Locale": "de_DE", "Account": {"id": 7}, "Trace": "true"}
        for args, changed in cases:
            with self.subTest(args=args):
                self.config_dir.mkdir(parents=True, exist_ok=True)
                self.config_file().write_text(json.dumps(before))
                result = self.vx("config", *args)
                self.assertEqual((result.returncode, result.stdout), (0, "OK\n"))
                self.assertEqual(json.loads(self.config_file().read_text()),
                                 dict(before, **changed))
                self.assertEqual(stat.S_IMODE(self.config_file().stat().st_mode), 0o600)

    def test_creates_the_file_and_its_directory(self):
        self.assertEqual(self.vx("config", "--locale", "it_IT").returncode, 0)
        self.assertEqual(json.loads(self.config_file().read_text()), {"Locale": "it_IT"})
        self.assertEqual(os.listdir(self.config_dir), ["config.json"])

    def test_replaces_the_target_of_a_linked_file(self):
        target = self.tmp / "real-config.json"
        target.write_text('{"Trace": "false"}')
        self.config_dir.mkdir(parents=True)
        self.config_file().symlink_to(target)
        self.assertEqual(self.vx("config", "--locale", "ko_KR").returncode, 0)
        self.assertTrue(self.config_file().is_symlink())
        self.assertEqual(json.loads(target.read_text()), {"Trace": "false", "Locale": "ko_KR"})

    def test_trace_and_colour_reach_the_plugin_unless_the_environment_sets_them(self):
        self.install(metadata())
        for name in ("VELMORA_TRACE", "VELMORA_COLOR"):
            self.env.pop(name, None)
        self.assertEqual(self.vx("fk", "settings").stdout, "trace:unset\ncolor:unset\n")
        self.assertEqual(self.vx("config", "--trace", "/tmp/t.log", "--color", "false").returncode, 0)
        cases = [
            ({}, "trace:/tmp/t.log\ncolor:false\n"),
            ({"VELMORA_TRACE": "true"}, "trace:true\ncolor:false\n"),
            ({"VELMORA_COLOR": "true"}, "trace:/tmp/t.log\ncolor:true\n"),
        ]
        for env, expected in cases:
            with self.subTest(env=env):
                self.assertEqual(self.vx("fk", "settings", **env).stdout, expected)

    def test_refuses_bad_options_and_unreadable_files_without_writing(self):
        self.config_dir.mkdir(parents=True)
        cases = [
            (["--color", "maybe"], '{"Locale": "de_DE"}'),
            (["--bogus", "x"], '{"Locale": "de_DE"}'),
            (["--locale"], '{"Locale": "de_DE"}'),
            (["fr_FR"], '{"Locale": "de_DE"}'),
            ([], '{"Locale": "de_DE"}'),
            (["--locale", "fr_FR"], '{"Locale": '),
            (["--locale", "fr_FR"], '["not", "an", "object"]'),
        ]
        for args, content in cases:
            with self.subTest(args=args, content=content):
                self.config_file().write_text(content)
                result = self.vx("config", *args)
                self.assertEqual((result.returncode, result.stdout), (1, ""))
                self.assertTrue(result.stderr.startswith("vx: "), result.stderr)
                self.assertEqual(self.config_file().read_text(), content)
        self.assertEqual(os.listdir(self.config_dir), ["config.json"])


class UsageTest(VxTest):
    def test_usage(self):
        cases = [
            ([], 1, "stderr"),
            (["help"], 0, "stdout"),
            (["--help"], 0, "stdout"),
            (["--verbose"], 1, "stderr"),
            (["plugin"], 1, "stderr"),
            (["plugin", "remove", "x"], 1, "stderr"),
            (["plugin", "install"], 1, "stderr"),
            (["nosuch"], 1, "stderr"),
        ]
        for args, code, stream in cases:
            with self.subTest(args=args):
                result = self.vx(*args)
                self.assertEqual(result.returncode, code)
                self.assertIn("Usage:\n", getattr(result, stream))
                self.assertIn("vx plugin install PATH", getattr(result, stream))
                if code:
                    self.assertEqual(result.stdout, "")
                    self.assertTrue(result.stderr.startswith("vx: "), result.stderr)
                else:
                    self.assertEqual(result.stderr, "")


class ShippedPluginTest(VxTest):
    @unittest.skipUnless((BIN / "quillon").exists(), "quillon is not built")
    def test_the_quillon_beside_vx_serves_qn(self):
        result = self.vx("qn", vx=BIN / "vx")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(result.stdout.startswith("NAME:\n   qn - Manage Quillon service\n\n"
                                                 "COMMANDS:\n"), result.stdout)


if __name__ == "__main__":
    unittest.main()
