-- Default contents of a fresh system database.

INSERT INTO vsx_version (current_version, current_versionname) VALUES (1, 'VSX 1.0');

INSERT INTO users (id, name) VALUES (1, 'TH user');
INSERT INTO corvalen_param (id, logging_enabled, logging_selected, dir_value_enabled,
                            dir_value, file_value, browse_enabled, browse_selected,
                            line_interval_value_enabled, line_interval_value,
                            apply_enabled, apply_selected)
    VALUES (1, 1, 1, 1, 'C:\vsxdata\common\thbinary', '', 1, 0, 1, '30', 1, 0);

-- Tokens: value ids 1xx are integers, 2xx texts.
INSERT INTO integer_values (id, value) VALUES (101, 3021);
INSERT INTO integer_values (id, value) VALUES (102, 30);
INSERT INTO integer_values (id, value) VALUES (103, 20);
INSERT INTO integer_values (id, value) VALUES (104, 0);
INSERT INTO varchar_values (id, value) VALUES (201, 'C:\vsxdata\common\thbinary');
INSERT INTO varchar_values (id, value) VALUES (202, 'THBinary_TOKY__TOKM__TOKD___TOKH__TOKN__TOKS_.thb');

INSERT INTO token_value (token, value_id, description_id) VALUES ('THB_DATAPORT', 101, 1);
INSERT INTO token_value (token, value_id, description_id) VALUES ('THB_CORR_DIR', 201, 2);
INSERT INTO token_value (token, value_id, description_id) VALUES ('THB_FILE', 202, 3);
INSERT INTO token_value (token, value_id, description_id) VALUES ('RUNT_PARAM_THB_INTERVAL_TIME', 102, 4);
INSERT INTO token_value (token, value_id, description_id) VALUES ('RUNT_PARAM_THB_MAX_WAIT_TIME', 103, 5);
INSERT INTO token_value (token, value_id, description_id) VALUES ('MAIN_W_LOGGING_STATUS_ON_OFF', 104, 6);

INSERT INTO descriptions (id, description) VALUES (1, 'UDP port on which THB datagrams are received');
INSERT INTO descriptions (id, description) VALUES (2, 'Directory of the THB log files');
INSERT INTO descriptions (id, description) VALUES (3, 'File name template of the THB log files');
INSERT INTO descriptions (id, description) VALUES (4, 'Minutes between new THB log files');
INSERT INTO descriptions (id, description) VALUES (5, 'Seconds without THB data before a message is raised');
INSERT INTO descriptions (id, description) VALUES (6, 'Messages use their logging type when non-zero');
INSERT INTO descriptions_language (id, language, description_id) VALUES (1, 3, 1);
INSERT INTO descriptions_language (id, language, description_id) VALUES (2, 3, 2);
INSERT INTO descriptions_language (id, language, description_id) VALUES (3, 3, 3);
INSERT INTO descriptions_language (id, language, description_id) VALUES (4, 3, 4);
INSERT INTO descriptions_language (id, language, description_id) VALUES (5, 3, 5);
INSERT INTO descriptions_language (id, language, description_id) VALUES (6, 3, 6);

-- System messages raised by the THB logger. Language 3 texts use the "!!"
-- letter codes of translate.bin.
INSERT INTO messages (number, lang, type, typeLogging, mess) VALUES
    (1450, 1, 2, 3, 'THB log file %s cannot be opened'),
    (1450, 3, 2, 3, 'THB logfil %s kan ikke !!aabnes'),
    (1451, 1, 2, 3, 'THB log file stream cannot be created'),
    (1451, 3, 2, 3, 'THB logfilstr!!oem kan ikke oprettes'),
    (1453, 1, 2, 3, 'THB logger process parameters cannot be read'),
    (1453, 3, 2, 3, 'THB loggerens procesparametre kan ikke l!!aeses'),
    (1454, 1, 1, 3, 'No THB data received'),
    (1454, 3, 1, 3, 'Ingen THB data modtaget p!!aa dataporten'),
    (1455, 1, 2, 3, 'Low free disk space for THB log files: %d MB free'),
    (1455, 3, 2, 3, 'Lav fri diskplads til THB logfiler: %d MB fri');
