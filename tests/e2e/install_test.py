"""Installing the driver: `cmake --install` into a throw-away prefix, registered from its template
and loaded from there through unixODBC; the two Debian packages made from this tree, unpacked into
a throw-away root with their maintainer scripts run against a temporary odbcinst folder (install,
second install, the set-up package added and removed, upgrade, removal), lintian over them, and the
installed driver answering a query from the local test service through the driver manager; and
`scripts/run` with a connection string, the first run after installing, against a service that
lacks the local sample; `scripts/run` on the local service and then with --install-dsn in a fresh
home folder, and the build's progress it shows. The machine's own odbcinst.ini is never
written."""

import contextlib
import glob
import os
import re
import secrets
import signal
import socket
import sqlite3
import stat
import subprocess
import tempfile

import pytest

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.environ["QUARLO_BUILD_DIR"]
CMAKE = os.environ.get("QUARLO_CMAKE", "cmake")
CPACK = os.environ.get("QUARLO_CPACK", "cpack")
LOCAL_SERVICE = os.environ["QUARLO_LOCAL_PROGRAM"]
NAME = "Quarlo ODBC Driver"
SECTION = f"[{NAME}]"
MAINTAINER = "Quarlo ODBC driver developers <quarlo-odbc@example.com>"
DRIVER_DESCRIPTION = """ODBC driver for the Quarlo cloud SQL service
 An ODBC 3.x driver for Quarlo, the cloud SQL query service of the Zyl
 platform, loaded by unixODBC's driver manager. The package registers it
 with odbcinst as "Quarlo ODBC Driver"; DSNs name it in odbc.ini.
 The dialogs for setting up DSNs are in quarlo-odbc-setup."""
SETUP_DESCRIPTION = """DSN set-up dialogs for the Quarlo ODBC driver (GTK 3)
 The set-up library of the "Quarlo ODBC Driver": the dialogs of
 SQLConfigDataSource and of the connect prompt, drawn with GTK 3. Installing
 it adds its Setup= line to the driver's odbcinst registration; removing it
 takes the line away again."""
# What only the set-up package may pull in: a headless server installs the driver without them.
DESKTOP_LIBRARIES = re.compile(r"\b(libgtk|libgdk|libpango|libglib|libatk|libcairo|libharfbuzz)")


def run(command, **kwargs):
    done = subprocess.run(command, capture_output=True, text=True, timeout=600, **kwargs)
    assert done.returncode == 0, f"{command}: {done.returncode}\n{done.stdout}\n{done.stderr}"
    return done.stdout


def sections(path):
    """The ini file's sections in order, each as (name, {key: value})."""
    found = []
    if not os.path.exists(path):
        return found
    with open(path) as ini:
        for line in ini:
            line = line.strip()
            if line.startswith("[") and line.endswith("]"):
                found.append((line, {}))
            elif "=" in line and found:
                key, value = line.split("=", 1)
                found[-1][1][key.strip()] = value.strip()
    return found


def driver_sections(path):
    return [values for name, values in sections(path) if name == SECTION]


def control_field(deb, field):
    return run(["dpkg-deb", "-f", deb, field]).rstrip("\n")


def sanitizer_environment(**variables):
    """The environment of an uninstrumented program (isql, python) that loads the driver."""
    return dict(os.environ, LD_PRELOAD=os.environ.get("QUARLO_SANITIZER_PRELOAD", ""),
                ASAN_OPTIONS="detect_leaks=0", **variables)


@pytest.fixture
def odbc_folder(tmp_path, monkeypatch):
    """unixODBC's system files in a temporary folder, for this process and every child."""
    folder = tmp_path / "odbc"
    folder.mkdir()
    monkeypatch.setenv("ODBCSYSINI", str(folder))
    monkeypatch.setenv("ODBCINSTINI", "odbcinst.ini")
    monkeypatch.setenv("ODBCINI", str(folder / "odbc.ini"))
    real = "/etc/odbcinst.ini"
    before = open(real).read() if os.path.exists(real) else None
    yield folder
    after = open(real).read() if os.path.exists(real) else None
    assert after == before, "the machine's odbcinst.ini changed"


def built_by(targets):
    """Whether ninja makes a path of the build tree when it builds the targets: the path is in
    their graph, or its own rule (a library's symbolic links) reads only files of that graph."""
    graph = set(re.findall(r'label="([^"]+)"', run(["ninja", "-C", BUILD, "-t", "graph", *targets])))

    def made(path):
        if path in graph:
            return True
        query = run(["ninja", "-C", BUILD, "-t", "query", path]).split("\n  outputs:")[0]
        inputs = [line.strip() for line in query.splitlines()[2:] if not line.strip().startswith("|")]
        return bool(inputs) and all(source in graph for source in inputs)
    return made


def test_every_file_the_install_rules_take_from_the_build_is_built_by_scripts_package():
    with open(os.path.join(SOURCE, "scripts/package")) as script:
        targets = [name for line in script if "--target" in line
                   for name in re.findall(r"--target((?:\s+[\w.-]+)+)", line)[0].split()]
    assert targets, "scripts/package names no target"
    build = os.path.realpath(BUILD)
    installed = set()
    for rules in glob.glob(os.path.join(build, "**/cmake_install.cmake"), recursive=True):
        with open(rules) as text:
            for path in re.findall(r'"(' + re.escape(build) + r'/[^"$]+)"', text.read()):
                if not path.endswith(("cmake_install.cmake", "install_manifest.txt")):
                    installed.add(os.path.relpath(path, build))
    assert "src/driver/libquarloodbcsetup.so" in installed, sorted(installed)
    made = built_by(targets)
    assert sorted(path for path in installed if not made(path)) == [], \
        f"installed but not built by {targets}"


def test_cmake_install_puts_the_files_in_place_and_the_driver_loads_from_there(
        tmp_path, odbc_folder):
    prefix = tmp_path / "prefix"
    run([CMAKE, "--install", BUILD, "--prefix", str(prefix)])

    template = prefix / "share/quarlo-odbc/odbcinst.ini"
    [driver] = driver_sections(template)
    library = driver["Driver"]
    assert library.startswith(str(prefix) + "/") and library.endswith("/odbc/libquarloodbc.so")
    # A whole install holds the set-up library, so its template names it.
    assert driver["Setup"] == os.path.join(os.path.dirname(library), "libquarloodbcsetup.so")
    assert os.path.isfile(driver["Setup"])
    version = re.search(r'kInfoDriverVersion = "([0-9.]+)"',
                        open(os.path.join(SOURCE, "src/driver/common/driver_version.h")).read())[1]
    assert os.path.realpath(library).endswith(f"libquarloodbc.so.{version}")
    major = version.split(".")[0]
    assert f"SONAME               libquarloodbc.so.{major}" in run(["objdump", "-p", library])
    for document in ("README.md", "LICENSE", "docs/CONFIGURATION.md"):
        assert (prefix / "share/doc/quarlo-odbc" / document).is_file()
    settings = prefix / "etc/veltro-quarlo/odbc-driver.ini"
    assert "[Driver]" in settings.read_text()

    # A second install leaves the administrator's settings alone.
    settings.write_text("[Driver]\nLogLevel=1\nLogPath=/var/log/quarlo\n")
    run([CMAKE, "--install", BUILD, "--prefix", str(prefix)])
    assert settings.read_text() == "[Driver]\nLogLevel=1\nLogPath=/var/log/quarlo\n"

    # Registered from the template, the driver manager loads the installed library: its own
    # diagnostic for a connection string without a region shows it.
    run(["odbcinst", "-i", "-d", "-f", str(template)])
    assert [values["Driver"] for values in driver_sections(odbc_folder / "odbcinst.ini")] == [library]
    settings.write_text("[Driver]\n")
    shown = subprocess.run(["isql", "-v", "-k", f"DRIVER={{{NAME}}}"], input="",
                           env=sanitizer_environment(QUARLO_DRIVER_SETTINGS=str(settings)),
                           capture_output=True, text=True, timeout=120)
    assert "Required connection parameter is missing: ZylRegion" in shown.stdout + shown.stderr, \
        shown.stdout + shown.stderr


@pytest.fixture(scope="module")
def packages(tmp_path_factory):
    """The two packages made from this tree: {package name: path}."""
    out = tmp_path_factory.mktemp("package")
    run([CPACK, "-G", "DEB", "-B", str(out), "--config", os.path.join(BUILD, "CPackConfig.cmake")])
    made = {control_field(deb, "Package"): deb for deb in glob.glob(str(out / "*.deb"))}
    assert sorted(made) == ["quarlo-odbc", "quarlo-odbc-setup"], made
    return made


def test_packages_hold_their_files_read_as_written_and_have_no_lintian_error(packages):
    driver, setup = packages["quarlo-odbc"], packages["quarlo-odbc-setup"]
    version = control_field(driver, "Version")
    assert control_field(setup, "Version") == version

    listing = run(["dpkg-deb", "-c", driver])
    for path in (f"/odbc/libquarloodbc.so.{version}", "/usr/share/quarlo-odbc/odbcinst.ini",
                 "/etc/veltro-quarlo/odbc-driver.ini", "/usr/share/doc/quarlo-odbc/copyright",
                 "/usr/share/doc/quarlo-odbc/LICENSE", "/usr/share/doc/quarlo-odbc/README.md",
                 "/usr/share/doc/quarlo-odbc/docs/CONFIGURATION.md"):
        assert path in listing, listing
    assert "libquarloodbcsetup" not in listing, listing
    setup_listing = run(["dpkg-deb", "-c", setup])
    for path in ("/odbc/libquarloodbcsetup.so", "/usr/share/doc/quarlo-odbc-setup/copyright",
                 "/usr/share/doc/quarlo-odbc-setup/changelog.gz"):
        assert path in setup_listing, setup_listing
    assert "libquarloodbc.so" not in setup_listing, setup_listing

    # The changelog's latest entry is this version.
    with open(os.path.join(SOURCE, "packaging/debian/changelog")) as changelog:
        latest = changelog.readline()
    assert latest.startswith(f"quarlo-odbc ({version}) "), latest

    for deb, description in ((driver, DRIVER_DESCRIPTION), (setup, SETUP_DESCRIPTION)):
        assert control_field(deb, "Description") == description
        assert control_field(deb, "Maintainer") == MAINTAINER
    depends = control_field(driver, "Depends")
    assert "odbcinst" in depends and "libcurl" in depends, depends
    assert not DESKTOP_LIBRARIES.search(depends), depends
    setup_depends = control_field(setup, "Depends")
    assert f"quarlo-odbc (= {version})" in setup_depends and "libgtk-3" in setup_depends, \
        setup_depends
    # quarlo-odbc held the set-up library before 2.0.5.0: an upgrade moves it without a conflict.
    for field in ("Replaces", "Breaks"):
        assert control_field(setup, field) == "quarlo-odbc (<< 2.0.5.0)", field
    assert run(["dpkg-deb", "-I", driver, "conffiles"]).split() == [
        "/etc/veltro-quarlo/odbc-driver.ini"]

    lint = subprocess.run(["lintian", "--fail-on", "error", driver, setup], capture_output=True,
                          text=True, timeout=600)
    assert lint.returncode == 0 and " E: " not in lint.stdout, lint.stdout + lint.stderr
    # This tree's prefix puts the libraries in /usr/lib/odbc, where CPack adds ldconfig to postrm;
    # any other warning is new.
    warnings = {line.split()[2] for line in lint.stdout.splitlines() if line.startswith("W: ")}
    assert warnings <= {"maintscript-calls-ldconfig"}, lint.stdout


def unpack(deb, root):
    """The package's files in the root and its maintainer scripts in root/DEBIAN/<package>."""
    run(["dpkg-deb", "-x", deb, str(root)])
    scripts = root / "DEBIAN" / control_field(deb, "Package")
    scripts.parent.mkdir(exist_ok=True)
    run(["dpkg-deb", "-e", deb, str(scripts)])
    return scripts


def test_maintainer_scripts_register_once_and_name_the_setup_library_only_while_installed(
        packages, tmp_path, odbc_folder):
    root = tmp_path / "root"
    scripts = {"quarlo-odbc": unpack(packages["quarlo-odbc"], root)}
    environment = dict(os.environ, DPKG_ROOT=str(root))
    old = control_field(packages["quarlo-odbc"], "Version")

    def maintainer(package, script, *arguments):
        run([str(scripts[package] / script), *arguments], env=environment)

    # What the user had before: another driver and a DSN of theirs.
    odbcinst_ini = odbc_folder / "odbcinst.ini"
    odbcinst_ini.write_text("[Other]\nDriver=/usr/lib/other.so\n")
    odbc_ini = odbc_folder / "odbc.ini"
    odbc_ini.write_text(f"[Mine]\nDriver={NAME}\nZylRegion=us-east-1\n")
    [template] = driver_sections(root / "usr/share/quarlo-odbc/odbcinst.ini")
    assert "Setup" not in template, template
    template_driver = template["Driver"]
    assert template_driver.startswith("/usr/lib/") and (root / template_driver[1:]).exists()
    setup_library = os.path.join(os.path.dirname(template_driver), "libquarloodbcsetup.so")

    def check(step, setup):
        registered = driver_sections(odbcinst_ini)
        assert len(registered) == 1, (step, odbcinst_ini.read_text())
        assert registered[0]["Driver"] == template_driver, step
        assert registered[0].get("Setup") == setup, (step, odbcinst_ini.read_text())
        assert registered[0].get("UsageCount", "1") == "1", (step, odbcinst_ini.read_text())
        assert "[Other]" in odbcinst_ini.read_text(), step

    driver, setup = "quarlo-odbc", "quarlo-odbc-setup"
    # (step, the Setup= line expected after it, what dpkg would run: maintainer scripts, unpacking)
    steps = [
        ("install", None, [(driver, "postinst", "configure")]),
        ("second install", None, [(driver, "postinst", "configure", old)]),
        ("set-up package installed", setup_library,
         [("unpack", setup), (setup, "postinst", "configure")]),
        ("driver upgraded beside the set-up package", setup_library,
         [(driver, "prerm", "upgrade", old), (driver, "postinst", "configure", old)]),
        ("set-up package upgraded", setup_library,
         [(setup, "prerm", "upgrade", old), (setup, "postinst", "configure", old)]),
        ("set-up package removed", None, [(setup, "prerm", "remove")]),
    ]
    for step, expected_setup, calls in steps:
        for call in calls:
            if call[0] == "unpack":
                scripts[call[1]] = unpack(packages[call[1]], root)
            else:
                maintainer(*call)
        check(step, expected_setup)

    # With the set-up library gone from the disk, a reinstall of the driver does not name it.
    os.remove(root / setup_library[1:])
    maintainer(driver, "postinst", "configure", old)
    check("driver reinstalled without the set-up package", None)

    maintainer(driver, "prerm", "remove")
    assert driver_sections(odbcinst_ini) == [], odbcinst_ini.read_text()
    assert "[Other]" in odbcinst_ini.read_text()
    assert odbc_ini.read_text() == f"[Mine]\nDriver={NAME}\nZylRegion=us-east-1\n"


@contextlib.contextmanager
def local_service(*arguments):
    """quarlo-local (with its sample databases unless told otherwise): (address, key id, secret)."""
    key_id, secret = "QINSTALLTEST", secrets.token_hex(16)
    service = subprocess.Popen(
        [LOCAL_SERVICE, "--port", "0", "--access-key-id", key_id, "--secret-key-env",
         "QUARLO_TEST_SECRET", *arguments],
        env=dict(os.environ, QUARLO_TEST_SECRET=secret, LD_PRELOAD="", ASAN_OPTIONS=""),
        stdout=subprocess.PIPE, text=True)
    try:
        url = next((line.split()[-1] for line in service.stdout
                    if line.startswith("quarlo-local listening on ")), None)
        assert url, "the service did not start"
        yield url, key_id, secret
    finally:
        service.terminate()
        service.wait(timeout=30)


def test_the_installed_driver_answers_a_query_on_a_dsn(packages, tmp_path, odbc_folder):
    root = tmp_path / "root"
    scripts = unpack(packages["quarlo-odbc"], root)
    run([str(scripts / "postinst"), "configure"], env=dict(os.environ, DPKG_ROOT=str(root)))
    # The registration names the library where dpkg puts it; here that place is inside the root.
    odbcinst_ini = odbc_folder / "odbcinst.ini"
    odbcinst_ini.write_text(odbcinst_ini.read_text().replace("Driver=/", f"Driver={root}/"))
    with local_service() as (url, key_id, secret):
        shown = query_installed_driver(odbc_folder, root, url, key_id, secret)
    version = control_field(packages["quarlo-odbc"], "Version")
    assert shown.splitlines() == [version, "[1, 2, 3, 4, 5, 6]"], shown


def query_installed_driver(odbc_folder, root, url, key_id, secret):
    (odbc_folder / "odbc.ini").write_text(
        f"[Installed]\nDriver={NAME}\nZylRegion=us-east-1\nEndpointOverride={url}\n"
        f"StreamingEndpointOverride={url}\nBrelkEndpointOverride={url}\n")
    # The keys reach the client through its environment, never its command line.
    client = """
import os, pyodbc
connection = pyodbc.connect("DSN=Installed;UID=" + os.environ["QUARLO_TEST_KEY_ID"] + ";PWD="
                            + os.environ["QUARLO_TEST_SECRET"], autocommit=True)
print(connection.getinfo(pyodbc.SQL_DRIVER_VER))
print([row[0] for row in connection.execute("SELECT id FROM all_types ORDER BY id")])
"""
    return run(["/usr/bin/python3", "-c", client], env=sanitizer_environment(
        QUARLO_DRIVER_SETTINGS=str(root / "etc/veltro-quarlo/odbc-driver.ini"),
        QUARLO_TEST_KEY_ID=key_id, QUARLO_TEST_SECRET=secret))


def test_scripts_run_with_a_connection_string_answers_from_a_service_without_the_sample(
        tmp_path, odbc_folder):
    # A service of the user's own: one database "sales", none of the local sample's tables.
    data = tmp_path / "data"
    data.mkdir()
    with contextlib.closing(sqlite3.connect(data / "sales.db")) as database:
        database.execute("CREATE TABLE orders (id INTEGER)")
        database.commit()
    with local_service("--data", str(data)) as (url, key_id, secret):
        connection = (f"ZylRegion=us-east-1;EndpointOverride={url};StreamingEndpointOverride={url};"
                      f"BrelkEndpointOverride={url};Schema=sales;UID={key_id};PWD={secret}")
        environment = dict(os.environ, QUARLO_BUILD_DIR=os.path.realpath(BUILD))
        environment.pop("QUARLO_RUN_SQL", None)
        shown = subprocess.run([os.path.join(SOURCE, "scripts/run"), connection], env=environment,
                               capture_output=True, text=True, timeout=600)
    output = shown.stdout + shown.stderr
    assert shown.returncode == 0 and "ERROR" not in output, output
    # SELECT 1's one row, then the catalog's databases as SQLTables lists schemas.
    assert re.search(r"^\| 1 +\|$", shown.stdout, re.MULTILINE), output
    assert re.search(r"^\| +\| sales +\|", shown.stdout, re.MULTILINE), output
    assert secret not in output


def test_the_build_shows_its_progress_as_a_line_per_tenth_of_the_way_off_a_terminal():
    # What the build prints: cmake's check of its globs (a stage of its own, whose first line
    # comes before any step is done), then ninja's steps with a compiler's warning among them,
    # which stays in the log.
    steps = "[0/2] Re-checking globbed directories...\n[1/2] Re-running CMake...\n" + "".join(
        f"[{step}/20] Building CXX object part{step}.o\n"
        + ("warning: unused variable\n" if step == 7 else "") for step in range(1, 21))
    shown = subprocess.run(
        ["bash", "-c", f"source '{SOURCE}/scripts/lib/build_progress.sh'; show_build_progress"],
        input=steps, capture_output=True, text=True, timeout=60)
    assert shown.returncode == 0, shown.stderr
    lines = shown.stdout.splitlines()
    assert lines[0] == "  built 1 of 2 steps", lines
    build = lines[1:]
    assert build[0] == "  built 1 of 20 steps" and build[-1] == "  built 20 of 20 steps", lines
    assert len(build) == 11 and all(re.fullmatch(r"  built \d+ of 20 steps", l) for l in build), lines


def test_scripts_run_says_it_configures_a_new_build_folder_before_cmake_does(tmp_path):
    # cmake's configure of a new build folder is quiet for a while. A stand-in cmake shows when
    # it is called and fails, so nothing is built.
    tools = tmp_path / "tools"
    tools.mkdir()
    (tools / "cmake").write_text("#!/bin/sh\necho 'cmake called' >&2\nexit 1\n")
    (tools / "cmake").chmod(0o755)
    environment = dict(os.environ, PATH=f"{tools}:{os.environ['PATH']}",
                       QUARLO_BUILD_DIR=str(tmp_path / "build"))
    shown = subprocess.run([os.path.join(SOURCE, "scripts/run")], env=environment,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=300)
    lines = shown.stdout.splitlines()
    assert shown.returncode != 0 and "cmake called" in lines, shown.stdout
    assert lines[lines.index("cmake called") - 1].strip() == "configuring the build ...", shown.stdout


def free_port():
    with contextlib.closing(socket.socket()) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def test_scripts_run_says_its_dsn_was_temporary_and_install_dsn_keeps_it_owner_only(
        tmp_path, odbc_folder):
    home = tmp_path / "home"
    home.mkdir()
    # What isql on a DSN that is not there yet leaves behind: an empty odbc.ini everyone may read.
    user_ini = home / ".odbc.ini"
    user_ini.write_text("")
    user_ini.chmod(0o644)
    environment = dict(os.environ, HOME=str(home), QUARLO_BUILD_DIR=os.path.realpath(BUILD))
    environment.pop("QUARLO_RUN_SQL", None)
    script = os.path.join(SOURCE, "scripts/run")

    once = subprocess.run([script], env=environment, capture_output=True, text=True, timeout=600)
    assert once.returncode == 0, once.stdout + once.stderr
    closing = once.stdout.splitlines()[-1]
    assert "QuarloLocal was temporary" in closing, once.stdout
    assert "scripts/run --install-dsn keeps it" in closing, once.stdout
    assert user_ini.read_text() == "", "a run without --install-dsn writes no DSN of the user's"

    # The kept port is taken (a `scripts/run --serve` of the user's, say): the DSN is written all
    # the same, for that port.
    with contextlib.closing(socket.socket()) as serving:
        serving.bind(("127.0.0.1", 0))
        serving.listen()
        kept_port = serving.getsockname()[1]
        kept = subprocess.run([script, "--install-dsn", "--port", str(kept_port)],
                              env=environment, capture_output=True, text=True, timeout=600)
    assert kept.returncode == 0, kept.stdout + kept.stderr
    assert "[QuarloLocal]" in user_ini.read_text()
    assert f"EndpointOverride=http://127.0.0.1:{kept_port}\n" in user_ini.read_text()
    assert stat.S_IMODE(user_ini.stat().st_mode) == 0o600
    keys = (home / ".config/quarlo-local/keys").read_text()
    secret = next(line.split("=", 1)[1] for line in keys.splitlines() if line.startswith("secret="))
    assert secret not in user_ini.read_text() and secret not in kept.stdout + kept.stderr

    # `--serve` beside it, on the kept port: the DSN just written reaches it.
    serve = start_serving(script, environment)
    try:
        shown = lines_through(serve, ("Serving until",))
        assert "Serving until Ctrl-C" in shown[-1], "".join(shown)
        query = subprocess.run(["isql", "-v", "-b", "QuarloLocal"], input="SELECT 1\n",
                               capture_output=True, text=True, timeout=120,
                               env=sanitizer_environment(HOME=str(home), ODBCINI=str(user_ini)))
        assert query.returncode == 0 and "1 rows fetched" in query.stdout, query.stdout + query.stderr
    finally:
        stop_serving(serve)

    # A large bench_rows takes a while before the service serves: the run says so first.
    serve = start_serving(script, environment, "--bench-rows", "1000000")
    try:
        shown = lines_through(serve, ("bench_rows", "Local test service on"))
        assert "bench_rows, 1,000,000 rows" in shown[-1], "".join(shown)
    finally:
        stop_serving(serve)

    # Another build's driver registered under the name: a second `--install-dsn` keeps it and says
    # so, rather than calling it this build.
    driver_ini = home / ".odbcinst.ini"
    other_build = tmp_path / "other-build/libquarloodbc.so"
    other_build.parent.mkdir()
    other_build.write_bytes(b"")
    driver_ini.write_text(re.sub(r"(?m)^Driver=.*$", f"Driver={other_build}",
                                 driver_ini.read_text()))
    again = subprocess.run([script, "--install-dsn", "--port", str(kept_port)],
                           env=environment, capture_output=True, text=True, timeout=600)
    assert again.returncode == 0, again.stdout + again.stderr
    assert f"registered before as [Quarlo ODBC Driver] is kept, not this build: {other_build}" \
        in again.stdout, again.stdout
    assert f"Driver={other_build}\n" in driver_ini.read_text()


@pytest.mark.parametrize("ending", [signal.SIGTERM, signal.SIGKILL], ids=["SIGTERM", "SIGKILL"])
def test_scripts_run_serve_whose_service_is_killed_fails_saying_how_and_leaves_nothing(
        tmp_path, ending):
    home, temporary = tmp_path / "home", tmp_path / "tmp"
    (home / ".config/quarlo-local").mkdir(parents=True)
    temporary.mkdir()
    (home / ".config/quarlo-local/keys").write_text(
        f"port={free_port()}\naccess_key_id=QLOCAL{secrets.token_hex(6).upper()}\n"
        f"secret={secrets.token_hex(24)}\n")
    environment = dict(os.environ, HOME=str(home), TMPDIR=str(temporary),
                       QUARLO_BUILD_DIR=os.path.realpath(BUILD))
    serve = start_serving(os.path.join(SOURCE, "scripts/run"), environment)
    try:
        shown = lines_through(serve, ("Serving until",))
        assert "Serving until Ctrl-C" in shown[-1], "".join(shown)
        with open(f"/proc/{serve.pid}/task/{serve.pid}/children") as children:
            services = [int(pid) for pid in children.read().split()
                        if open(f"/proc/{pid}/comm").read().strip() == "quarlo-local"]
        assert len(services) == 1, services
        os.kill(services[0], ending)
        rest, _ = serve.communicate(timeout=120)
    finally:
        if serve.poll() is None:
            stop_serving(serve)
    assert serve.returncode == 128 + ending, rest
    assert f"the local test service was {'killed' if ending == signal.SIGKILL else 'stopped'} " \
        f"by {ending.name} while serving" in rest, rest
    assert os.listdir(temporary) == [], "the run left its folders behind"


def start_serving(script, environment, *options):
    return subprocess.Popen([script, "--serve", *options], env=environment, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, start_new_session=True)


def lines_through(process, markers):
    """The process's lines up to the first that holds one of the markers, or all up to its end."""
    shown = []
    for line in process.stdout:
        shown.append(line)
        if any(marker in line for marker in markers):
            break
    return shown or [""]


def stop_serving(process):
    """Ctrl-C, as at a terminal: the run and the service it started."""
    with contextlib.suppress(ProcessLookupError):
        os.killpg(process.pid, signal.SIGINT)
    process.communicate(timeout=120)


def test_scripts_run_as_another_user_than_the_builds_reads_the_build_or_says_what_to_do(tmp_path):
    # After `sudo scripts/run` the build folder is root's; the user's run then comes here.
    if os.geteuid() != 0:
        pytest.skip("only root can run the script as another user")
    as_nobody = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
    if subprocess.run(as_nobody + ["test", "-x", os.path.join(SOURCE, "scripts/run")]).returncode:
        pytest.skip("the source tree is not open to other users")
    with tempfile.TemporaryDirectory() as folder:
        os.chmod(folder, 0o755)
        home = os.path.join(folder, "home")
        os.mkdir(home)
        os.chown(home, 65534, 65534)
        unbuilt = os.path.join(folder, "unbuilt")
        os.mkdir(unbuilt)
        environment = dict(os.environ, HOME=home)
        environment.pop("QUARLO_RUN_SQL", None)
        log = os.path.join(os.path.realpath(BUILD), "run-build.log")
        log_before = os.stat(log).st_mtime_ns if os.path.exists(log) else None
        script = os.path.join(SOURCE, "scripts/run")

        built = subprocess.run(as_nobody + [script], capture_output=True, text=True, timeout=600,
                               env=dict(environment, QUARLO_BUILD_DIR=os.path.realpath(BUILD)))
        output = built.stdout + built.stderr
        assert built.returncode == 0, output
        assert "Permission denied" not in output
        assert "using the build there as it is" in output, output
        assert (os.stat(log).st_mtime_ns if os.path.exists(log) else None) == log_before

        missing = subprocess.run(as_nobody + [script], capture_output=True, text=True, timeout=600,
                                 env=dict(environment, QUARLO_BUILD_DIR=unbuilt))
        assert missing.returncode == 1
        assert missing.stdout.count("\n") + missing.stderr.count("\n") <= 1, missing
        assert "sudo chown -R" in missing.stderr and unbuilt in missing.stderr, missing.stderr
