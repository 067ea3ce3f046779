-- Local token database tvsx.db: the tokens the datagram logger reads.
-- A token's type is the value table holding its value_id (float_values 1,
-- integer_values 2, varchar_values 3); descriptions are in language 3.
BEGIN TRANSACTION;

CREATE TABLE token_value (
    token TEXT NOT NULL PRIMARY KEY,
    value_id INTEGER NOT NULL,
    description_id INTEGER NOT NULL
);
CREATE TABLE float_values (
    id INTEGER NOT NULL PRIMARY KEY,
    value REAL
);
CREATE TABLE integer_values (
    id INTEGER NOT NULL PRIMARY KEY,
    value INTEGER
);
CREATE TABLE varchar_values (
    id INTEGER NOT NULL PRIMARY KEY,
    value TEXT
);
CREATE TABLE descriptions (
    id INTEGER NOT NULL PRIMARY KEY,
    description TEXT
);
CREATE TABLE descriptions_language (
    id INTEGER NOT NULL,
    language INTEGER NOT NULL,
    description_id INTEGER NOT NULL,
    PRIMARY KEY (id, language)
);

INSERT INTO integer_values (id, value) VALUES
    (1, 3021),
    (2, 30),
    (3, 20),
    (4, 0);
INSERT INTO varchar_values (id, value) VALUES
    (101, 'C:\vsxdata\common\thbinary'),
    (102, 'THBinary_TOKY__TOKM__TOKD___TOKH__TOKN__TOKS_.thb');

INSERT INTO descriptions (id, description) VALUES
    (1, 'UDP port on which THB datagrams are received'),
    (2, 'Directory of the THB datagram log files'),
    (3, 'File name template of the THB datagram log files'),
    (4, 'New-file interval of the THB log files in minutes'),
    (5, 'Longest wait for THB data in seconds'),
    (6, 'Logging type of system messages: 1 on, 0 off');
INSERT INTO descriptions_language (id, language, description_id) VALUES
    (1, 3, 1),
    (2, 3, 2),
    (3, 3, 3),
    (4, 3, 4),
    (5, 3, 5),
    (6, 3, 6);

INSERT INTO token_value (token, value_id, description_id) VALUES
    ('THB_DATAPORT', 1, 1),
    ('THB_CORR_DIR', 101, 2),
    ('THB_FILE', 102, 3),
    ('RUNT_PARAM_THB_INTERVAL_TIME', 2, 4),
    ('RUNT_PARAM_THB_MAX_WAIT_TIME', 3, 5),
    ('MAIN_W_LOGGING_STATUS_ON_OFF', 4, 6);

COMMIT;
