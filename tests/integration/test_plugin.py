"""The plugin shell and the connection settings, run through the real binaries."""

import json
import os
import select
import stat
import subprocess
import time
import unittest
from pathlib import Path

from support import BIN, Home


class PluginTest(unittest.TestCase):
    def setUp(self):
        self.home = Home()

    def tearDown(self):
        self.home.cleanup()

    def test_metadata_is_one_compact_document_with_sorted_commands(self):
        result = self.home.run("SendMetadata")
        self.assertEqual(result.returncode, 0)
        self.assertFalse(result.stdout.endswith("\n"))
        self.assertTrue(result.stdout.startswith(
            '{"Name":"quillon","Version":{"Major":1,"Minor":0,"Build":150},'
            '"MinCliVersion":{"Major":0,"Minor":0,"Build":0},'
            '"Namespaces":[{"Name":"qn","Description":"Manage Quillon service"}],"Commands":['))
        document = json.loads(result.stdout)
        names = [c["Name"] for c in document["Commands"]]
        self.assertEqual(names, sorted(names))
        self.assertIn("endpoint", names)
        for command in document["Commands"]:
            self.assertEqual(command["Alias"], "")
            self.assertEqual(list(command), ["Namespace", "Name", "Alias", "Description", "Usage", "Flags"])
        # Start-up makes the host's tmp folder.
        self.assertTrue((self.home.path / ".velmora" / "tmp").is_dir())

    def test_dispatch_failures_and_exit_statuses(self):
        cases = [
            (["nope"], "FAILED\nBad Command nope\n\n", 1),
            (["SendMetadata", "x"], "FAILED\nBad Command SendMetadata\n\n", 1),
            (["Endpoint"], "FAILED\nBad Command Endpoint\n\n", 1),
            (["bad%s%d"], "FAILED\nBad Command bad%s%d\n\n", 1),
        ]
        for args, stdout, status in cases:
            with self.subTest(args=args):
                result = self.home.run(*args)
                self.assertEqual(result.stdout, stdout)
                self.assertEqual(result.returncode, status)

    def test_no_argument_is_an_unexpected_failure(self):
        result = self.home.run()
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout,
                         "An unexpected error occurred during execution: no command name was given\n\n")

    def test_unreadable_host_configuration_stops_before_any_command(self):
        config = self.home.path / ".velmora" / "config.json"
        config.parent.mkdir(parents=True)
        config.write_text("{not json")
        result = self.home.run("endpoint")
        self.assertNotEqual(result.returncode, 0)
        self.assertTrue(result.stderr.startswith("configuration error: "), result.stderr)
        self.assertEqual(result.stdout, "")

    def test_unusable_settings_file_is_an_unexpected_failure(self):
        self.home.settings_file.mkdir(parents=True)  # can be neither read nor replaced
        result = self.home.run("endpoint")
        self.assertEqual(result.returncode, 1)
        self.assertIn("An unexpected error occurred during execution: ", result.stdout)

    def test_colour_when_asked_even_when_redirected(self):
        result = self.home.run("username", env={"VELMORA_COLOR": "true"})
        self.assertTrue(result.stdout.startswith("\x1b[1;32mOK\x1b[0m\n"), repr(result.stdout))
        plain = self.home.run("username", env={"VELMORA_COLOR": "false"})
        self.assertNotIn("\x1b", plain.stdout)

    def test_trace_file_receives_failures_and_an_unusable_path_falls_back(self):
        trace = self.home.path / "trace.log"
        result = self.home.run("endpoint", "http://h", env={"VELMORA_TRACE": str(trace)})
        self.assertEqual(result.returncode, 1)
        self.assertIn("FAILED\nSupplied endpoint 'http://h' was not a valid URL.", trace.read_text())

        missing = self.home.path / "missing" / "trace.log"
        result = self.home.run("endpoint", "http://h", env={"VELMORA_TRACE": str(missing)})
        self.assertTrue(result.stderr.startswith(
            f"An error occurred when creating log file '{missing}':\nopen {missing}: no such file or directory\n\n"),
            result.stderr)
        self.assertIn("FAILED\nSupplied endpoint", result.stderr)

    def test_output_that_cannot_be_written_fails(self):
        cases = [
            (["quillon", "username"], "quillon"),
            (["quillon", "SendMetadata"], "quillon"),
            (["vx", "qn", "username"], "quillon"),
            (["vx", "help"], "vx"),
        ]
        for (program, *args), writer in cases:
            with self.subTest(args=[program, *args]), open("/dev/full", "w") as full:
                result = subprocess.run([str(BIN / program), *args], stdout=full, stderr=subprocess.PIPE,
                                        text=True, env=self.home.env, timeout=60)
                self.assertEqual((result.returncode, result.stderr),
                                 (1, f"{writer}: cannot write to standard output: no space left on device\n"))

    def test_locale_translates_the_status_words(self):
        self.assertEqual(self.home.vx("config", "--locale", "fr_FR").returncode, 0)
        result = self.home.run("nope")
        self.assertEqual(result.returncode, 1)
        self.assertNotIn("FAILED", result.stdout)
        self.assertIn("Bad Command nope", result.stdout)


class EndpointTest(unittest.TestCase):
    def setUp(self):
        self.home = Home()

    def tearDown(self):
        self.home.cleanup()

    def test_register_show_and_erase(self):
        result = self.home.run("endpoint", "HTTPS://Cluster.Example.com:1234/a/b?x=1", stdin="\n\n")
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual(result.stdout,
                         "Registering endpoint 'https://Cluster.Example.com'...\n"
                         "Ambari Port Number [Optional: Press enter for default value] (9443)> \n"
                         "Knox Port Number [Optional: Press enter for default value] (8443)> \n"
                         "OK\n"
                         "Endpoint 'https://Cluster.Example.com' set.\n")
        self.assertEqual(self.home.settings_file.read_text(),
                         '{\n  "ambariPort": 9443,\n  "endpoint": "https://Cluster.Example.com",\n'
                         '  "knoxPort": 8443\n}')
        self.assertEqual(stat.S_IMODE(self.home.settings_file.stat().st_mode), 0o600)

        shown = self.home.run("endpoint")
        self.assertEqual(shown.stdout,
                         "OK\n" + " " * 18 + "\n"
                         "Endpoint:      https://Cluster.Example.com   \n"
                         "Ambari Port:   9443   \n"
                         "Knox Port:     8443   \n")

        erased = self.home.run("endpoint", "--unset", "https://ignored")
        self.assertEqual(erased.stdout, "OK\nEndpoint has been erased.\n")
        self.assertEqual(self.home.settings(), {})

    def test_ipv6_literal_is_stored_whole(self):
        result = self.home.run("endpoint", "https://[::1]:8443/", stdin="\n\n")
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertIn("Endpoint 'https://[::1]' set.\n", result.stdout)
        self.assertEqual(self.home.settings()["endpoint"], "https://[::1]")

    def test_port_prompts_refuse_what_is_no_port(self):
        result = self.home.run("endpoint", "https://h", stdin="70000\n0\nabc\n9000\n\n")
        self.assertEqual(result.returncode, 0)
        for answer in ("70000", "0", "abc"):
            self.assertIn(f"{answer}\n{answer} is not a port number\n", result.stdout)
        self.assertEqual(self.home.settings(), {"ambariPort": 9000, "endpoint": "https://h", "knoxPort": 8443})

    def test_ended_input_keeps_the_default_ports(self):
        result = self.home.run("endpoint", "https://h", stdin="")
        self.assertEqual(result.returncode, 0)
        self.assertEqual(self.home.settings(), {"ambariPort": 9443, "endpoint": "https://h", "knoxPort": 8443})

    def test_invalid_endpoints_store_nothing(self):
        for argument in ("http://h", "h", "https://", "://x", "https://h:port"):
            with self.subTest(argument=argument):
                result = self.home.run("endpoint", argument)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout,
                                 f"FAILED\nSupplied endpoint '{argument}' was not a valid URL.\n"
                                 "Call endpoint again with a valid URL (e.g. https://cluster.example.com).\n\n")
                self.assertFalse(self.home.settings_file.exists() and "endpoint" in self.home.settings())

    def test_more_than_one_argument_is_incorrect_usage(self):
        for command in ("endpoint", "username"):
            with self.subTest(command=command):
                result = self.home.run(command, "a", "b")
                self.assertEqual(result.returncode, 1)
                self.assertTrue(result.stdout.startswith(f"Incorrect Usage.\n\nNAME:\n   {command} - "))

    def test_help_and_parser_errors(self):
        result = self.home.run("endpoint", "-h")
        self.assertEqual(result.returncode, 0)
        self.assertTrue(result.stdout.startswith("NAME:\n   endpoint - Set the server endpoint\n\nUSAGE:\n   vx qn endpoint\n"))
        self.assertNotIn("OPTIONS:", result.stdout)
        bad = self.home.run("username", "--bogus", "alice")
        self.assertEqual(bad.stderr, "flag provided but not defined: -bogus\n")
        self.assertIn("OPTIONS:\n   --unset  Remove username \n", bad.stdout)
        self.assertTrue(bad.stdout.endswith("OK\nDefault user name 'alice' set.\n"))

    def test_settings_without_a_json_object_are_kept_aside(self):
        settings = self.home.settings_file
        settings.parent.mkdir(parents=True)
        settings.write_text("not json at all")
        result = self.home.run("username", "bob")
        self.assertEqual(result.returncode, 0)
        self.assertEqual((settings.parent / "config.json.bak").read_text(), "not json at all")
        warnings = [line for line in result.stdout.splitlines() if "config.json.bak" in line]
        self.assertEqual(len(warnings), 1, result.stdout)
        self.assertEqual(self.home.settings(), {"username": "bob"})


class UsernameTest(unittest.TestCase):
    def setUp(self):
        self.home = Home()

    def tearDown(self):
        self.home.cleanup()

    def test_set_show_and_erase(self):
        result = self.home.run("username", "alice%s")
        self.assertEqual(result.stdout, "Registering user 'alice%s'...\nOK\nDefault user name 'alice%s' set.\n")
        shown = self.home.run("username")
        self.assertEqual(shown.stdout, "OK\n" + " " * 15 + "\nUsername:   alice%s   \n")
        erased = self.home.run("username", "--unset")
        self.assertEqual(erased.stdout, "OK\nUsername has been erased.\n")
        self.assertEqual(self.home.settings(), {})

    def test_through_the_host(self):
        result = self.home.vx("qn", "username", "carol")
        self.assertEqual(result.returncode, 0)
        self.assertEqual(self.home.settings(), {"username": "carol"})
        self.assertEqual(self.home.vx("qn", "nope").returncode, 1)


class PasswordArgumentTest(unittest.TestCase):
    """Others can read a process's argument vector while it runs: the password is masked there."""

    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.cleanup)
        self.assertEqual(self.home.run("endpoint", "https://127.0.0.1", stdin="\n\n").returncode, 0)

    def waiting_at_the_user_prompt(self, argv):
        """Starts argv, which asks for the user on standard input; returns it once it asks."""
        process = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, env=self.home.env)
        self.addCleanup(self.end, process)
        output, deadline = b"", time.monotonic() + 30
        while b"User" not in output and time.monotonic() < deadline:
            if select.select([process.stdout], [], [], 0.5)[0]:
                output += os.read(process.stdout.fileno(), 4096)
        self.assertIn(b"User", output)
        return process

    @staticmethod
    def end(process):
        process.kill()
        process.wait(10)
        process.stdin.close()
        process.stdout.close()

    @staticmethod
    def cmdline(pid):
        return Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")[:-1]

    def test_password_is_masked_in_the_process_list(self):
        cases = [
            (["--password", "s3cret-pw"], [b"--password", b"*********"]),
            (["--password=s3cret-pw"], [b"--password=*********"]),
        ]
        for spelling, masked in cases:
            with self.subTest(spelling=spelling, host=False):
                process = self.waiting_at_the_user_prompt(
                    [str(BIN / "quillon"), "spark-job-statuses", *spelling])
                self.assertEqual(self.cmdline(process.pid)[1:], [b"spark-job-statuses", *masked])
            with self.subTest(spelling=spelling, host=True):
                process = self.waiting_at_the_user_prompt(
                    [str(BIN / "vx"), "qn", "spark-job-statuses", *spelling])
                self.assertEqual(self.cmdline(process.pid)[1:], [b"qn", b"spark-job-statuses", *masked])
                children = Path(f"/proc/{process.pid}/task/{process.pid}/children").read_text().split()
                self.assertEqual(len(children), 1)
                self.assertEqual(self.cmdline(children[0])[1:], [b"spark-job-statuses", *masked])


if __name__ == "__main__":
    unittest.main()
