"""Changes the registry that ovrun sees: the stand-in's directory tree, or Wine's own."""

import os
import shutil
import subprocess
import tempfile


class DirectoryRegistry:
    def __init__(self, directory):
        self.root = directory / "registry"
        self.env = {"OV_REGISTRY_DIR": str(self.root)}

    def path(self, key):
        return self.root.joinpath(*key.split("\\"))

    def set(self, key, name, data):
        self.path(key).mkdir(parents=True, exist_ok=True)
        (self.root / "new").write_bytes(data)
        os.replace(self.root / "new", self.path(key) / (name or "@"))

    def set_many(self, values):
        """Sets each (key, name) to its data at once."""
        for (key, name), data in values.items():
            self.path(key).mkdir(parents=True, exist_ok=True)
            (self.path(key) / (name or "@")).write_bytes(data)

    def remove(self, key, name):
        (self.path(key) / name).unlink()

    def remove_key(self, key):
        shutil.rmtree(self.path(key))


# Wine takes the arguments in the locale's encoding.
UTF8 = {**os.environ, "LC_ALL": "C.UTF-8"}


class WineRegistry:
    env = {}

    @staticmethod
    def reg(*arguments):
        subprocess.run(["wine", "reg", *arguments, "/f"], check=True, env=UTF8,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def set(self, key, name, data):
        self.reg("add", key, *(["/v", name] if name else ["/ve"]), "/t", "REG_BINARY",
                 "/d", data.hex())

    def set_many(self, values):
        """Sets each (key, name) to its data at once, by a file for `reg import`."""
        hives = {"HKCU": "HKEY_CURRENT_USER", "HKLM": "HKEY_LOCAL_MACHINE"}
        lines = ["Windows Registry Editor Version 5.00", ""]
        for key in sorted({key for key, _ in values}):
            hive, _, path = key.partition("\\")
            lines.append(f"[{hives[hive]}\\{path}]")
            for (each, name), data in values.items():
                if each == key:
                    lines.append(f'"{name}"=hex:{",".join(f"{byte:02x}" for byte in data)}')
            lines.append("")
        with tempfile.NamedTemporaryFile("w", suffix=".reg", encoding="utf-16",
                                         delete=False) as file:
            file.write("\r\n".join(lines))
        try:
            windows_path = "Z:" + file.name.replace("/", "\\")
            subprocess.run(["wine", "reg", "import", windows_path], check=True, env=UTF8,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        finally:
            os.unlink(file.name)

    def remove(self, key, name):
        self.reg("delete", key, "/v", name)

    def remove_key(self, key):
        self.reg("delete", key)
