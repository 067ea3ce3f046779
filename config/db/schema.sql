-- System database: the tables the logger reads and writes.
-- Token names are stored in upper case; a token's type is the value table
-- that holds its value_id (float 1, integer 2, text 3).

CREATE TABLE IF NOT EXISTS token_value (
    token          TEXT    NOT NULL PRIMARY KEY,
    value_id       INTEGER NOT NULL,
    description_id INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS float_values (
    id    INTEGER NOT NULL PRIMARY KEY,
    value DOUBLE PRECISION NOT NULL
);

CREATE TABLE IF NOT EXISTS integer_values (
    id    INTEGER NOT NULL PRIMARY KEY,
    value INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS varchar_values (
    id    INTEGER NOT NULL PRIMARY KEY,
    value TEXT    NOT NULL
);

CREATE TABLE IF NOT EXISTS descriptions (
    id          INTEGER NOT NULL PRIMARY KEY,
    description TEXT    NOT NULL
);

CREATE TABLE IF NOT EXISTS descriptions_language (
    id             INTEGER NOT NULL,
    language       INTEGER NOT NULL,
    description_id INTEGER NOT NULL,
    PRIMARY KEY (id, language)
);

-- Processes of the survey system as they register themselves.
CREATE TABLE IF NOT EXISTS process (
    processname TEXT    NOT NULL PRIMARY KEY,
    pid         INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS users (
    id   INTEGER NOT NULL PRIMARY KEY,
    name TEXT    NOT NULL UNIQUE
);

-- Logging panel settings per user (id joins users.id).
CREATE TABLE IF NOT EXISTS corvalen_param (
    id                          INTEGER NOT NULL PRIMARY KEY,
    logging_enabled             INTEGER NOT NULL DEFAULT 1,
    logging_selected            INTEGER NOT NULL DEFAULT 0,
    dir_value_enabled           INTEGER NOT NULL DEFAULT 1,
    dir_value                   TEXT    NOT NULL DEFAULT '',
    file_value                  TEXT    NOT NULL DEFAULT '',
    browse_enabled              INTEGER NOT NULL DEFAULT 1,
    browse_selected             INTEGER NOT NULL DEFAULT 0,
    line_interval_value_enabled INTEGER NOT NULL DEFAULT 1,
    line_interval_value         TEXT    NOT NULL DEFAULT '60',
    apply_enabled               INTEGER NOT NULL DEFAULT 1,
    apply_selected              INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS vsx_version (
    current_version     INTEGER NOT NULL,
    current_versionname TEXT    NOT NULL
);

-- Numbered system messages, one text per number and language.
CREATE TABLE IF NOT EXISTS messages (
    number      INTEGER NOT NULL,
    lang        INTEGER NOT NULL,
    type        INTEGER NOT NULL DEFAULT 1,
    typeLogging INTEGER NOT NULL DEFAULT 1,
    mess        TEXT    NOT NULL,
    PRIMARY KEY (number, lang)
);

-- One row per raised message; dates YYYYMMDD and times in milliseconds since
-- midnight, both UTC. The same date and time may occur twice (a report at
-- 23:59:59.999 after another at that time), so they are no key.
CREATE TABLE IF NOT EXISTS arrivedMessages (
    dateYYYYMMDD          INTEGER NOT NULL,
    millisecSinceMidnight INTEGER NOT NULL,
    number                INTEGER NOT NULL
);

-- The formatted text of a raised message, joined to arrivedMessages by date
-- and time.
CREATE TABLE IF NOT EXISTS arrivedMessagesString (
    dateYYYYMMDD          INTEGER NOT NULL,
    millisecSinceMidnight INTEGER NOT NULL,
    lang                  INTEGER NOT NULL,
    mess                  TEXT    NOT NULL
);

CREATE INDEX IF NOT EXISTS arrivedMessages_time
    ON arrivedMessages (dateYYYYMMDD, millisecSinceMidnight);
CREATE INDEX IF NOT EXISTS arrivedMessagesString_time
    ON arrivedMessagesString (dateYYYYMMDD, millisecSinceMidnight);
