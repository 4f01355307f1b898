"""A throwaway certificate authority and server certificates for localhost
and one loopback address (127.0.0.1 unless told), made with the openssl
command line into a folder (reused when already there). curl trusts the CA
through CURL_CA_BUNDLE."""
import os
import subprocess

EC_KEY = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"]  # made in milliseconds, unlike RSA


def ensure_certs(folder, ip="127.0.0.1"):
    os.makedirs(folder, exist_ok=True)
    ca_key, ca_crt = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, csr, crt = (os.path.join(folder, "server-" + ip + n) for n in (".key", ".csr", ".pem"))
    if os.path.exists(crt):
        return ca_crt, crt, key
    quiet = dict(check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not os.path.exists(ca_crt):
        subprocess.run(["openssl", "req", "-x509", *EC_KEY, "-nodes", "-days", "2", "-subj", "/CN=Test CA",
                        "-keyout", ca_key, "-out", ca_crt + ".tmp",
                        "-addext", "basicConstraints=critical,CA:TRUE",
                        "-addext", "keyUsage=critical,keyCertSign"], **quiet)
        os.rename(ca_crt + ".tmp", ca_crt)
    subprocess.run(["openssl", "req", *EC_KEY, "-nodes", "-subj", "/CN=localhost",
                    "-keyout", key, "-out", csr], **quiet)
    ext = os.path.join(folder, "ext-" + ip + ".cnf")
    with open(ext, "w") as f:
        f.write("subjectAltName=DNS:localhost,IP:" + ip + "\n")
    subprocess.run(["openssl", "x509", "-req", "-in", csr, "-CA", ca_crt, "-CAkey", ca_key,
                    "-CAcreateserial", "-days", "2", "-extfile", ext, "-out", crt], **quiet)
    return ca_crt, crt, key
